// Telling the four tape formats apart by their content, and reading any of them.
#include "tape_image.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tape {
namespace {

bool starts_with(ByteView file, std::string_view text) {
    return file.size() >= text.size() && std::equal(text.begin(), text.end(), file.begin());
}

bool checksum_holds(ByteView block) { return xor_sum(block) == 0; }

// A chain of TAP blocks from the file's start, each whole, whose checksums
// all hold or whose blocks end where the file does. Only a block with its
// flag and checksum bytes counts: zeros chain into blocks of no bytes (and
// of a zero byte) whose XOR holds, so a snapshot whose registers start with
// zeros would pass for a TAP of empty blocks.
bool is_tap_chain(ByteView file) {
    std::size_t at = 0, counted = 0, counted_end = 0;
    bool checksums = true;
    while (file.size() - at >= 2) {
        const std::size_t length = le16(file, at);
        if (file.size() - at - 2 < length) break;
        at += 2 + length;
        if (length < 2) continue;
        checksums = checksums && checksum_holds(file.subspan(at - length, length));
        counted_end = at;
        ++counted;
    }
    if (counted == 0) return false;
    return counted_end == file.size() || checksums;
}

}  // namespace

Format detect_format(ByteView file) {
    if (file.empty()) throw TapeError("the tape is empty: the file holds no bytes");
    if (starts_with(file, "ZXTape!")) return Format::tzx;
    if (starts_with(file, "PZXT")) return Format::pzx;
    if (starts_with(file, "Compressed Square Wave")) return Format::csw;
    if (is_tap_chain(file)) return Format::tap;
    throw TapeError("not a tape image (TZX, TAP, PZX or CSW)");
}

Tape parse_tape(ByteView file) {
    switch (detect_format(file)) {
    case Format::tzx: return parse_tzx(file);
    case Format::tap: return parse_tap(file);
    case Format::pzx: return parse_pzx(file);
    case Format::csw: return parse_csw(file);
    }
    throw TapeError("not a tape image (TZX, TAP, PZX or CSW)");
}

Tape read_tape_file(const std::filesystem::path& path) { return parse_file(path, parse_tape); }

Tape read_tzx_file(const std::filesystem::path& path) { return read_tape_file(path); }

}  // namespace tape
