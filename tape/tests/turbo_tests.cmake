# Tests of the turbo loader: the BASIC reading and planning, and loads through
# an emulated 48K Spectrum (libz80ex, with Debian's opense-basic ROM).
find_program(PASMO pasmo REQUIRED)
find_path(Z80EX_INCLUDE z80ex/z80ex.h REQUIRED)
find_library(Z80EX_LIBRARY z80ex REQUIRED)
set(spectrum_rom /usr/share/spectrum-roms/opense.rom)

set(check_code ${CMAKE_CURRENT_BINARY_DIR}/turbo_check.bin)
add_custom_command(OUTPUT ${check_code}
  COMMAND ${PASMO} --bin ${CMAKE_CURRENT_SOURCE_DIR}/turbo_check.asm ${check_code}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/turbo_check.asm
  VERBATIM)
add_custom_target(turbo_check_code DEPENDS ${check_code})

add_library(turbo_harness STATIC turbo_spectrum.cpp turbo_program.cpp)
target_include_directories(turbo_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${Z80EX_INCLUDE})
target_link_libraries(turbo_harness PUBLIC tape_turbo tape_engine ${Z80EX_LIBRARY})

function(havrelin_turbo_test name)
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE turbo_harness tape_turbo GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TZXPLAY_PATH="$<TARGET_FILE:tzxplay>"
    SPECTRUM_ROM="${spectrum_rom}"
    CHECK_CODE="${check_code}"
    DEMO_TAPE="${PROJECT_SOURCE_DIR}/examples/demo.tzx")
  add_dependencies(${name} tzxplay turbo_check_code)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
endfunction()

# The BASIC reader on its own: the rest of the turbo library needs its
# assembled loader, which the fuzzer has no use for.
havrelin_fuzzer(fuzz_basic fuzz_basic.cpp tape_engine)
if(HAVRELIN_FUZZ)
  target_sources(fuzz_basic PRIVATE ${PROJECT_SOURCE_DIR}/tape/turbo/basic.cpp)
  target_include_directories(fuzz_basic PRIVATE ${PROJECT_SOURCE_DIR}/tape/turbo)
endif()

havrelin_turbo_test(turbo_load_test)
havrelin_turbo_test(turbo_plan_test)
havrelin_turbo_test(turbo_pack_test)

# The figures of bench/turbo_bench.py.
add_executable(turbo_figures turbo_figures.cpp)
target_link_libraries(turbo_figures PRIVATE turbo_harness tape_turbo GTest::gtest)
target_compile_definitions(turbo_figures PRIVATE
  SPECTRUM_ROM="${spectrum_rom}" CHECK_CODE="${check_code}")
add_dependencies(turbo_figures turbo_check_code)
