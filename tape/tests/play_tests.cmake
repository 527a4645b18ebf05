# Tests of the signal, the WAV rendering and tzxplay; the libFuzzer target of
# the signal.

if(HAVRELIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HAVRELIN_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # The engine's and the signal's sources are built again with the fuzzer's coverage.
  get_target_property(fuzz_engine_sources tape_engine SOURCES)
  list(TRANSFORM fuzz_engine_sources PREPEND ${PROJECT_SOURCE_DIR}/tape/engine/)
  get_target_property(fuzz_signal_sources tape_signal SOURCES)
  list(TRANSFORM fuzz_signal_sources PREPEND ${PROJECT_SOURCE_DIR}/tape/signal/)
  add_executable(fuzz_signal ${PROJECT_SOURCE_DIR}/tape/fuzz/fuzz_signal.cpp
                 ${fuzz_engine_sources} ${fuzz_signal_sources})
  target_include_directories(fuzz_signal PRIVATE ${PROJECT_SOURCE_DIR}/tape/engine
                             ${PROJECT_SOURCE_DIR}/tape/signal)
  target_link_libraries(fuzz_signal PRIVATE ZLIB::ZLIB)
  target_compile_options(fuzz_signal PRIVATE -fsanitize=fuzzer,address,undefined
                         -fno-sanitize-recover=undefined)
  target_link_options(fuzz_signal PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

function(havrelin_play_test name)
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE tape_signal tape_engine GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TZXPLAY_PATH="$<TARGET_FILE:tzxplay>"
    DEMO_TAPE="${PROJECT_SOURCE_DIR}/examples/demo.tzx"
    SIGNAL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/signal_fixtures")
  add_dependencies(${name} tzxplay)
  gtest_discover_tests(${name})
endfunction()

havrelin_play_test(signal_test)
havrelin_play_test(signal_wav_test)
havrelin_play_test(tzxplay_test)
