# Tests of the tape reader, the chunking, the TAP conversion and the tools
# tzxsplit and tzxtap; the libFuzzer target of the reader.

if(HAVRELIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HAVRELIN_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # The engine's sources are built again with the fuzzer's coverage.
  get_target_property(engine_sources tape_engine SOURCES)
  list(TRANSFORM engine_sources PREPEND ${PROJECT_SOURCE_DIR}/tape/engine/)
  add_executable(fuzz_reader ${PROJECT_SOURCE_DIR}/tape/fuzz/fuzz_reader.cpp ${engine_sources})
  target_include_directories(fuzz_reader PRIVATE ${PROJECT_SOURCE_DIR}/tape/engine)
  target_compile_options(fuzz_reader PRIVATE -fsanitize=fuzzer,address,undefined
                         -fno-sanitize-recover=undefined)
  target_link_options(fuzz_reader PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

# Test programs; the tool tests run the built tools, named by path.
function(havrelin_engine_test name)
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE tape_engine GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TZXSPLIT_PATH="$<TARGET_FILE:tzxsplit>" TZXTAP_PATH="$<TARGET_FILE:tzxtap>")
  add_dependencies(${name} tzxsplit tzxtap)
  gtest_discover_tests(${name})
endfunction()

havrelin_engine_test(reader_test)
havrelin_engine_test(split_test)
havrelin_engine_test(tools_test)
