// Reading TAP images: the blocks the ROM saves, each behind its length.
#include "tape_image.h"
#include "tzx_blocks.h"

namespace tape {

namespace {

// The pause a TAP block is played with, as the field plays it.
constexpr unsigned tap_pause_ms = 1000;

std::string place(std::size_t index, std::size_t offset) {
    return "block " + std::to_string(index + 1) + " at offset " + hex(offset) + ": ";
}

}  // namespace

Tape parse_tap(ByteView file) {
    Tape tape;
    tape.format = Format::tap;
    std::size_t at = 0;
    while (at < file.size()) {
        const std::size_t left = file.size() - at;
        if (left < 2) {
            tape.warnings.push_back("after the last block: 1 byte that makes no block, ignored");
            break;
        }
        const std::size_t length = le16(file, at);
        if (left - 2 < length) {
            tape.warnings.push_back(place(tape.blocks.size(), at) + "cut short by the end of the file, " +
                                    std::to_string(length + 2 - left) + " of its " +
                                    std::to_string(length + 2) +
                                    " bytes missing; left out, the blocks before it kept");
            break;
        }
        if (length == 0) tape.warnings.push_back(place(tape.blocks.size(), at) + "holds no bytes");
        tape.blocks.push_back(blocks::standard_data(file.subspan(at + 2, length), tap_pause_ms, at));
        at += 2 + length;
    }
    return tape;
}

}  // namespace tape
