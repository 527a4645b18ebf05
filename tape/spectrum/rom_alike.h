// Where Debian's opense-basic ROM holds the same bytes as the original 48K
// ROM: what a program reads of the ROM there, it reads alike on both.
#pragma once

#include <cstdint>

namespace tape::spectrum {

// The CRC-32 of the opense-basic ROM the ranges were read from: another
// release of it may hold other bytes.
extern const std::uint32_t rom_alike_opense_crc;

// Whether opense-basic's byte at `address` (below 4000h) is the original's.
bool opense_holds_original_byte(std::uint16_t address);

}  // namespace tape::spectrum
