# Tests of the tape reader, the chunking, the TAP conversion and the tools
# tzxsplit and tzxtap; the libFuzzer target of the reader.

havrelin_fuzzer(fuzz_reader fuzz_reader.cpp tape_engine)

# Writes the fuzz target's seeds from the test tables (see the README).
add_executable(write_fuzz_seeds ${PROJECT_SOURCE_DIR}/tape/fuzz/write_seeds.cpp)
target_include_directories(write_fuzz_seeds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(write_fuzz_seeds PRIVATE tape_engine ZLIB::ZLIB)

# Test programs; the tool tests run the built tools, named by path.
function(havrelin_engine_test name)
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE tape_engine GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TZXSPLIT_PATH="$<TARGET_FILE:tzxsplit>" TZXTAP_PATH="$<TARGET_FILE:tzxtap>")
  add_dependencies(${name} tzxsplit tzxtap)
  gtest_discover_tests(${name} ${havrelin_discovery})
endfunction()

havrelin_engine_test(reader_test)
havrelin_engine_test(split_test)
havrelin_engine_test(tools_test)
if(TARGET tzxplay)
  target_compile_definitions(tools_test PRIVATE TZXPLAY_PATH="$<TARGET_FILE:tzxplay>")
  add_dependencies(tools_test tzxplay)
endif()

# The tests that run tzxplay as well wait for it where it is not built yet
# (on Windows, until it has an audio output there).
if(NOT TARGET tzxplay)
  return()
endif()

# Odd tapes run through all three tools; the WAV's lead-in comes from the signal.
havrelin_engine_test(odd_tape_test)
target_link_libraries(odd_tape_test PRIVATE tape_signal)
target_compile_definitions(odd_tape_test PRIVATE TZXPLAY_PATH="$<TARGET_FILE:tzxplay>")
add_dependencies(odd_tape_test tzxplay)

# The TAP, PZX and CSW readers, and the tools on all four formats.
havrelin_engine_test(formats_test)
target_link_libraries(formats_test PRIVATE tape_signal)
target_compile_definitions(formats_test PRIVATE TZXPLAY_PATH="$<TARGET_FILE:tzxplay>")
add_dependencies(formats_test tzxplay)
