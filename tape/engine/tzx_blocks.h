// TZX blocks made from their values, for the readers of the other formats,
// which give their tapes as TZX blocks. Each takes the offset, in the image
// read, of what the block holds.
#pragma once

#include "tzx.h"

#include <cstdint>
#include <vector>

namespace tape::blocks {

// 0x10: ROM timings, `data` (at most 65535 bytes), then a pause.
Block standard_data(ByteView data, unsigned pause_ms, std::size_t offset);
// 0x12: `count` (at most 65535) pulses of `length` T-states.
Block pure_tone(unsigned length, unsigned count, std::size_t offset);
// 0x13: up to 255 pulses.
Block pulse_sequence(const std::vector<unsigned>& lengths, std::size_t offset);
// 0x14: each bit two pulses of `zero` or `one` T-states; `bits` of `data`.
Block pure_data(unsigned zero, unsigned one, std::uint64_t bits, ByteView data, std::size_t offset);
// 0x20: a pause, or a stop when `ms` is 0.
Block pause(unsigned ms, std::size_t offset);
// 0x2A.
Block stop_if_48k(std::size_t offset);
// 0x2B.
Block signal_level(bool high, std::size_t offset);
// 0x30: up to 255 bytes of text.
Block text(ByteView text, std::size_t offset);

// One text of an archive info block: its text ID (0x00 the title, 0xFF a
// comment, ...) and up to 255 bytes.
struct ArchiveText {
    std::uint8_t id = 0;
    Bytes text;
};
// 0x32: up to 255 texts.
Block archive_info(const std::vector<ArchiveText>& texts, std::size_t offset);

// A symbol of a generalised data block: its flag (0 edge, 1 no edge, 2 low,
// 3 high) and its pulses, none of them 0.
struct Symbol {
    std::uint8_t flag = 0;
    std::vector<unsigned> pulses;
};
// 0x19 with a pilot stream only: `stream` names symbols by index, each with
// its repeat count.
Block generalised_pilot(const std::vector<Symbol>& table,
                        const std::vector<std::pair<std::uint8_t, std::uint16_t>>& stream,
                        std::size_t offset);
// 0x19 with a data stream only, of two symbols, one bit each, `bits` of `data`.
Block generalised_bits(const std::vector<Symbol>& table, std::uint64_t bits, ByteView data,
                       std::size_t offset);

}  // namespace tape::blocks
