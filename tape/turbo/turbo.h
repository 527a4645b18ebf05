// A tape's program played through our own turbo loader: the BASIC loader is
// read, its loads planned, and a new tape made of a short BASIC program that
// holds the loader (played at ROM speed) and the program's blocks in the
// loader's own encoding.
#pragma once

#include "basic.h"
#include "tzx.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tape::turbo {

// The data's encoding is the same at both speeds: it is as short as the
// sample rate and the loader's edge loop allow. The fast speed trims the
// leeway the ROM stage leaves beyond what the ROM and the BASIC need.
enum class Speed { standard, fast };

// "standard" or "fast"; nullopt for any other name.
std::optional<Speed> speed_named(const std::string& name);

// A block the BASIC loads: where the ROM would put it, and its bytes.
struct PlannedBlock {
    unsigned address = 0;
    Bytes bytes;
    std::size_t header = 0;  // its header's block index in the tape
};

struct Plan {
    std::size_t program_header = 0;  // block indices in the tape
    std::size_t program_data = 0;
    Bytes program_name;              // the header's ten characters
    BasicLoader basic;
    std::vector<PlannedBlock> blocks;
    std::size_t rest = 0;            // the first block after the last one loaded
};

// Reads the tape's first program and matches its loads with the blocks that
// follow. Throws NotTurboable, saying why in one line.
Plan plan_loads(const Tape& tape);

// How the data's half-periods are timed at a sample rate.
struct Timing {
    unsigned rate = 0;
    unsigned unit_samples = 0;            // samples a unit of length
    double unit_tstates = 0;
    std::array<unsigned, 4> symbol_units{};  // units of a half-period carrying 0 to 3
    std::array<unsigned, 3> thresholds{};    // the loader's edge-loop passes between them
    // T-states the measured half-period may be shorter (first) or longer
    // (second) than its nominal length and still be read right, at worst.
    double margin_short = 0, margin_long = 0;
    // The data's bits a second, for bytes whose pairs of bits are equally common.
    double bits_per_second() const;
};

// Throws NotTurboable for rates the loader cannot follow.
Timing timing_for(unsigned rate);

// The tape played for `tape` through the turbo loader, for WAV or live
// playback at `rate`: every edge of the turbo data falls on the sample its
// encoding puts it at. Blocks after the program's loads follow as they are.
// Throws NotTurboable.
Tape turbo_tape(const Tape& tape, unsigned rate, Speed speed);

// The data of a ROM block: the flag, the bytes and their XOR checksum.
Bytes rom_data(std::uint8_t flag, ByteView bytes);

// A planned block as the loader receives it: packed when that makes it
// shorter and no other block loads over it (the loader unpacks the blocks
// after the last one is in), as it is otherwise.
struct SentBlock {
    unsigned load_address = 0;  // where the signal's bytes go
    Bytes bytes;                // what the signal carries
    unsigned unpack_to = 0;     // where the stream unpacks to; 0 when it came as it is
    unsigned unpack_end = 0;    // the end of that, as 16 bits
};
std::vector<SentBlock> sent_blocks(const Plan& plan);

// The loader placed at `base`, for `plan`: the BASIC program that holds its
// first stage, which the ROM loads, and the second stage that the first loads.
struct LoaderProgram {
    Bytes basic;
    Bytes stage_two;
};
LoaderProgram loader_program(const Plan& plan, const std::vector<SentBlock>& sent,
                             const Timing& timing, unsigned base);

// The page-aligned address of the loader's memory for `plan`: free uncontended
// memory that no block, the stack or the UDGs use. Throws NotTurboable.
unsigned loader_base(const Plan& plan);

}  // namespace tape::turbo
