// Reading a TAP file that must be a regular file, one source file per system
// (regular_file_posix.cpp, regular_file_windows.cpp).
#pragma once

#include "bytes.h"

#include <filesystem>
#include <optional>

namespace havrelin::tap {

struct RegularFile {
    tape::Bytes content;
    std::optional<std::filesystem::perms> mode;  // to keep when it is rewritten; none on Windows
};

// Opened without following a symbolic link (on Windows any reparse point) and
// without blocking: a FIFO or a device left where the TAP should be is refused
// at once, not waited on until something writes to it. Throws TapeError.
RegularFile read_regular_file(const std::filesystem::path& path);

}  // namespace havrelin::tap
