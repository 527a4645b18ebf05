# The Z80 core for the Windows build: Debian has libz80ex for Linux only, so
# its source package is fetched into the build folder (apt-get source, through
# scripts/fetch_debian_source.py) and its one C file compiled here with the
# cross compiler, as Debian's own build compiles it. Defines the target z80ex.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(z80ex_folder ${CMAKE_BINARY_DIR}/z80ex)
set(z80ex_source ${z80ex_folder}/source)
if(NOT EXISTS ${z80ex_source}/z80ex.c)
  message(STATUS "Fetching Debian's z80ex source package into ${z80ex_folder}")
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/fetch_debian_source.py z80ex ${z80ex_folder}
    RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0 OR NOT EXISTS ${z80ex_source}/z80ex.c)
    message(FATAL_ERROR "The Windows build needs Debian's z80ex source package, which apt-get "
                        "source could not fetch into ${z80ex_folder} (see above)")
  endif()
endif()

# Its version, as its own build gives it to the compiler.
file(STRINGS ${z80ex_source}/CMakeLists.txt z80ex_versions REGEX "^set \\((API_REVISION|VERSION_MAJOR|VERSION_MINOR) ")
foreach(line ${z80ex_versions})
  string(REGEX MATCH "^set \\(([A-Z_]+) ([0-9]+)\\)" _ "${line}")
  set(z80ex_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
if(NOT DEFINED z80ex_API_REVISION OR NOT DEFINED z80ex_VERSION_MAJOR OR NOT DEFINED z80ex_VERSION_MINOR)
  message(FATAL_ERROR "No version found in ${z80ex_source}/CMakeLists.txt")
endif()

# Its headers where our sources look for them: <z80ex/z80ex.h>.
file(COPY ${z80ex_source}/include/ DESTINATION ${z80ex_folder}/include/z80ex)

add_library(z80ex STATIC ${z80ex_source}/z80ex.c)
target_include_directories(z80ex PRIVATE ${z80ex_source} ${z80ex_source}/include
                           INTERFACE ${z80ex_folder}/include)
target_compile_definitions(z80ex PRIVATE WORDS_LITTLE_ENDIAN
  Z80EX_VERSION_STR=${z80ex_API_REVISION}.${z80ex_VERSION_MAJOR}.${z80ex_VERSION_MINOR}
  Z80EX_API_REVISION=${z80ex_API_REVISION} Z80EX_VERSION_MAJOR=${z80ex_VERSION_MAJOR}
  Z80EX_VERSION_MINOR=${z80ex_VERSION_MINOR} Z80EX_RELEASE_TYPE=)
# Not our code: our warnings are not its to meet.
target_compile_options(z80ex PRIVATE -w)
set_target_properties(z80ex PROPERTIES C_STANDARD 90 C_EXTENSIONS OFF)
