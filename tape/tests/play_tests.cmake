# Tests of the signal, the WAV rendering and tzxplay, live playback among them;
# the libFuzzer target of the signal.

havrelin_fuzzer(fuzz_signal fuzz_signal.cpp tape_engine tape_signal)

# They wait for tzxplay where it is not built yet (on Windows, until it has an
# audio output there).
if(NOT TARGET tzxplay)
  return()
endif()

function(havrelin_play_test name)
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} tape_signal tape_engine GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TZXPLAY_PATH="$<TARGET_FILE:tzxplay>"
    DEMO_TAPE="${PROJECT_SOURCE_DIR}/examples/demo.tzx")
  add_dependencies(${name} tzxplay)
  gtest_discover_tests(${name} ${havrelin_discovery})
endfunction()

havrelin_play_test(signal_test)
havrelin_play_test(signal_wav_test)
havrelin_play_test(tzxplay_test)
havrelin_play_test(deck_test tape_audio)
# Live playback is heard through a PulseAudio server the test starts, on
# Linux; the Windows tzxplay is played by the same test under wine.
if(NOT WIN32)
  havrelin_play_test(tzxplay_live_test tape_audio)
endif()
