// Where tzxplay finds the ROM the emulated 48K captures a tape's program on,
// one source file per system (rom_location_posix.cpp, rom_location_windows.cpp).
#pragma once

#include <filesystem>

namespace tape::turbo {

// Debian's opense-basic ROM: on Linux where its package puts it, on Windows
// beside the running program, as the zip has it.
std::filesystem::path opense_rom_location();

}  // namespace tape::turbo
