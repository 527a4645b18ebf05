// The tape rules that the chunking, the counter, the listing and the TAP
// conversion share, each in one place.
#pragma once

#include "tzx.h"

#include <optional>
#include <string>

namespace tape {

// The ROM's saving timings, in T-states: the standard speed data block's.
namespace rom {
inline constexpr unsigned pilot = 2168, sync1 = 667, sync2 = 735, zero = 855, one = 1710,
    header_pilots = 8063, data_pilots = 3223;

// The pilot pulses the ROM saves before a block whose flag byte is `flag`
// (a block of no bytes counts as a header).
inline unsigned pilots(ByteView data) { return data.empty() || data[0] < 128 ? header_pilots : data_pilots; }
}  // namespace rom

// True for a block the ROM's loader takes as a header: 19 whole data bytes
// whose flag byte is 0x00, in a 0x10, 0x11 or 0x14 block. The loader sees
// only the bytes and their pulses, so a header in a pure data block after
// its own pilot tone is a header as much as one in a standard block.
bool is_rom_header(const Block& block);

// The file name in a ROM header, as stored (10 characters); nullopt for any
// other block.
std::optional<std::string> header_file_name(const Block& block);

// True for the blocks where a tape deck stops: a pause of 0 ms and "stop the
// tape if in 48K mode".
bool is_stop(const Block& block);

// The name a block is known by, as the counter and the listing show it: the
// file name in the ROM header it holds or, for the data block right after a
// header, that header's; for a tape read from a PZX image without such a
// header, its browse point's name. Trailing spaces trimmed, characters that
// cannot be printed as '?'; empty when the block has no name.
std::string block_name(const Tape& tape, std::size_t index);

// The name of the browse point that block `index` lies under: the text of the
// last text description at or before it, which is where a PZX image's browse
// points (BRWS) are read to; nullopt when there is none.
std::optional<std::string> browse_name(const Tape& tape, std::size_t index);

}  // namespace tape
