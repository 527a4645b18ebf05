// Makes a TAP file begin with a standard header block, so that a Spectrum
// loading it with LOAD "" CODE finds a header before the data.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace havrelin::tap {

enum class RepairOutcome { header_added, nothing_to_do, failed };

struct RepairResult {
    RepairOutcome outcome;
    std::string reason;  // why it failed; empty otherwise
};

// When the file's first block is not 19 bytes long, puts in front of it a
// header for a block of code named `name_utf8`, sized to that first block.
// A file whose first block is already 19 bytes long is left as it is. A file
// that is not a TAP file a header can describe, or that cannot be read or
// rewritten, fails and keeps its old content; the rewrite keeps its permissions.
// Anything but a regular file (a symbolic link, a FIFO, a device) fails at
// once, without waiting for a writer and without following the link.
RepairResult force_hardware_header(const std::filesystem::path& tap_file,
                                   const std::string& name_utf8);

// The header block written in front, with its length word: 19, flag 0, type 3
// (code), the name, `data_len`, start address and second parameter 0x8000,
// and the checksum. The name field holds the ASCII ones among the first 10
// code points of `name_utf8`, with a space for each code point short of 10,
// then zero bytes; an invalid UTF-8 byte counts as one non-ASCII code point.
std::array<std::uint8_t, 21> code_header(std::string_view name_utf8, std::uint16_t data_len);

}  // namespace havrelin::tap
