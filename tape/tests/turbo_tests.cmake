# Tests of the turbo loader: its timing, packing and tzxplay's --turbo
# choices, and loads through an emulated 48K Spectrum (tape_emulator, with
# Debian's opense-basic ROM); and of the snapshots and machine states it is
# built on.

find_program(PASMO pasmo REQUIRED)
set(spectrum_rom /usr/share/spectrum-roms/opense.rom)
if(WIN32)
  set(turbo_discovery ${havrelin_discovery})
else()
  set(turbo_discovery DISCOVERY_TIMEOUT 30)
endif()

# Z80 code the tests run in the emulated Spectrum, assembled by pasmo.
foreach(program turbo_check state_check state_sum_check edge_loader)
  set(${program}_bin ${CMAKE_CURRENT_BINARY_DIR}/${program}.bin)
  add_custom_command(OUTPUT ${${program}_bin}
    COMMAND ${PASMO} --bin ${CMAKE_CURRENT_SOURCE_DIR}/${program}.asm ${${program}_bin}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${program}.asm
    VERBATIM)
  add_custom_target(${program}_code DEPENDS ${${program}_bin})
endforeach()

add_library(turbo_harness STATIC turbo_program.cpp)
target_include_directories(turbo_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(turbo_harness PUBLIC tape_turbo tape_emulator tape_engine)

function(havrelin_turbo_test name)
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE turbo_harness tape_turbo tape_snapshot GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TZXPLAY_PATH="$<TARGET_FILE:tzxplay>"
    SPECTRUM_ROM="${spectrum_rom}"
    CHECK_CODE="${turbo_check_bin}"
    STATE_CHECK_CODE="${state_check_bin}"
    STATE_SUM_CHECK_CODE="${state_sum_check_bin}"
    EDGE_LOADER_CODE="${edge_loader_bin}"
    DEMO_TAPE="${PROJECT_SOURCE_DIR}/examples/demo.tzx")
  add_dependencies(${name} tzxplay turbo_check_code state_check_code state_sum_check_code
    edge_loader_code)
  gtest_discover_tests(${name} ${turbo_discovery})
endfunction()

havrelin_fuzzer(fuzz_snapshot fuzz_snapshot.cpp tape_engine tape_snapshot)

havrelin_turbo_test(turbo_load_test)
target_link_libraries(turbo_load_test PRIVATE tape_capture)
havrelin_turbo_test(turbo_plan_test)
target_link_libraries(turbo_plan_test PRIVATE tape_capture)
havrelin_turbo_test(turbo_pack_test)
# The snapshot readers and writer, with Fuse's snapconv as a second reader and writer.
havrelin_turbo_test(snapshot_test)
# A machine state put into the emulated Spectrum, taken out again, and run on.
havrelin_turbo_test(emulator_state_test)
# A whole machine state loaded through the state loader.
havrelin_turbo_test(state_load_test)

# A tape's program captured on the emulated 48K and sent through the state loader.
havrelin_turbo_test(capture_test)
target_link_libraries(capture_test PRIVATE tape_capture)

# The programs of the bench scripts, which run on Linux.
if(WIN32)
  return()
endif()

# The figures of bench/turbo_bench.py.
add_executable(turbo_figures turbo_figures.cpp)
target_link_libraries(turbo_figures PRIVATE turbo_harness tape_turbo tape_capture GTest::gtest)
target_compile_definitions(turbo_figures PRIVATE
  SPECTRUM_ROM="${spectrum_rom}" CHECK_CODE="${turbo_check_bin}")
add_dependencies(turbo_figures turbo_check_code)

# Runs a WAV or a snapshot on the emulated Spectrum with any ROM, frame by frame,
# for bench/turbo_survey.py.
add_executable(spectrum_run spectrum_run.cpp)
target_link_libraries(spectrum_run PRIVATE tape_emulator)

# Loads a WAV through the EAR model at given offsets, for bench/ear_bench.py.
add_executable(ear_run ear_run.cpp)
target_link_libraries(ear_run PRIVATE turbo_harness tape_turbo tape_snapshot)

# Loads a snapshot's turbo tape with the loader's tail in each place, for bench/tail_bench.py.
add_executable(tail_run tail_run.cpp)
target_link_libraries(tail_run PRIVATE turbo_harness tape_turbo tape_snapshot)

# Loads a tape with any ROM until its program takes over, for bench/capture_diff.py.
add_executable(capture_run capture_run.cpp)
target_link_libraries(capture_run PRIVATE tape_capture tape_snapshot tape_engine)
add_executable(ear_spread ear_spread.cpp)
target_link_libraries(ear_spread PRIVATE turbo_harness)

# Where a tape's code in RAM enters the ROM, on any ROM, for comparing two by hand.
add_executable(rom_calls_run rom_calls_run.cpp)
target_link_libraries(rom_calls_run PRIVATE tape_capture tape_engine)
