// What every turbo tape shares: a short BASIC program that holds our own
// turbo loader (played at ROM speed), the speed and timing of the data that
// the loader reads, and the blocks it receives, packed or as they are. The
// state loader (state_loader.h) sends a whole 48K machine this way.
#pragma once

#include "tzx.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tape::turbo {

// Why a tape's program or a machine state cannot be played through the turbo
// loader, in one line.
class NotTurboable : public TapeError {
public:
    using TapeError::TapeError;
};

// The data's encoding is the same at both speeds: cycles of 4 to 11 samples,
// which a real EAR input reads right whatever its threshold and a sound
// card's low-pass do to them (shorter ones do not pass a 15 kHz low-pass).
// The fast speed trims the leeway the ROM stage leaves beyond what the ROM
// and the BASIC need.
enum class Speed { standard, fast };

// "standard" or "fast"; nullopt for any other name.
std::optional<Speed> speed_named(const std::string& name);

// How the data's cycles are timed at a sample rate.
struct Timing {
    unsigned rate = 0;
    unsigned unit_samples = 0;            // samples a unit of length
    double unit_tstates = 0;
    std::array<unsigned, 8> symbol_units{};  // units of each cycle length, shortest first
    std::array<unsigned, 7> thresholds{};    // the loader's edge-loop passes between them
    // T-states the measured cycle may be shorter (first) or longer
    // (second) than its nominal length and still be read right, at worst.
    double margin_short = 0, margin_long = 0;
    // The data's bits a second, for bytes whose bits are as likely 0 as 1.
    double bits_per_second() const;
};

// Throws NotTurboable for rates the loader cannot follow.
Timing timing_for(unsigned rate);

// The data of a ROM block: the flag, the bytes and their XOR checksum.
Bytes rom_data(std::uint8_t flag, ByteView bytes);

// A block as the loader receives it: packed when that makes it shorter and
// no other block loads over it (the loader unpacks the blocks after the last
// one is in), as it is otherwise.
struct SentBlock {
    unsigned load_address = 0;  // where the signal's bytes go
    Bytes bytes;                // what the signal carries
    unsigned unpack_to = 0;     // where the stream unpacks to; 0 when it came as it is
    unsigned unpack_end = 0;    // the end of that, as 16 bits
};

}  // namespace tape::turbo
