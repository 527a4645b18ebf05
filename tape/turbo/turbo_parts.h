// The pieces of a turbo tape that the machine state loader (state_loader.h)
// is built from: the loader's image placed in memory, the ROM stage that
// starts it, and the pulses of its signal.
#pragma once

#include "turbo.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tape::turbo {

// What the loader's source fixes (loader.asm).
inline constexpr unsigned loader_origin = 0x80;   // its code, in the gadget pages' gaps, then after them
inline constexpr unsigned max_blocks = 8;
inline constexpr unsigned rem_address = 23760;    // the REM line's code, after PROG = 23755
// The pilot and sync before each block, in T-states; the loader tells them
// apart by a coarse measuring loop of 44 T-states a pass.
inline constexpr double pilot_tstates = 476, sync_tstates = 952;
inline constexpr unsigned later_pilot_pulses = 60;  // while the loader checks a block and sets up
inline constexpr unsigned trailing_pause_ms = 100;
// The lowest address the loader may use: past contended memory.
inline constexpr unsigned uncontended = 0x8000;

// How much time the ROM stage leaves beyond what the ROM needs: the pilot
// pulses of the two ROM blocks, the pause after the header (while the ROM
// prints its name), and the first turbo pilot (while the BASIC starts the
// loader).
struct Leeway {
    unsigned rom_pilot_pulses;
    unsigned header_pause_ms;
    double first_pilot_seconds;
};
Leeway leeway_for(Speed speed);

// A turbo speed data block (0x11) with the ROM's pilot and sync, a short
// pilot and bits shorter than the ROM's (which its threshold still tells
// apart): the ROM waits about a second after the first edge and then wants
// 256 pilot pulses, which some 2100 pulses cover.
Block rom_speed_block(ByteView data, unsigned pilot_pulses, unsigned pause_ms);

// A generalised data block (0x19) whose pulses, in samples, begin with an
// edge at T-state `start` of the WAV; each pulse's length in T-states is
// chosen so that its edges fall on the samples counted. Advances `start`.
Block pulse_block(const std::vector<unsigned>& samples, unsigned rate, std::uint64_t& start,
                  unsigned pause_ms);

// The samples nearest to `tstates`, at least one.
unsigned samples_for(double tstates, unsigned rate);

// Appends a whole cycle of `samples` as its two half-periods, as even as they
// can be: an odd cycle's longer half goes where `balance` (the samples spent
// in first halves less those in second halves so far) says, so that the time
// high and the time low stay within a sample of each other.
void put_cycle(std::vector<unsigned>& pulses, unsigned samples, int& balance);

// The data's prefix code: the word each cycle length carries (loader.asm's
// codes), shorter words on shorter cycles. On packed data, where each bit is
// as likely 0 as 1, a word of n bits comes once in 2^n.
struct CodeWord {
    unsigned bits, bits_value;
};
inline constexpr unsigned max_code_bits = 4;
inline constexpr std::array<CodeWord, 8> code_words{{
    {2, 0b00}, {2, 0b01}, {3, 0b100}, {3, 0b101}, {4, 0b1100}, {4, 0b1101}, {4, 0b1110}, {4, 0b1111}}};

// The cycle length (0 to 7) whose word begins the max_code_bits bits `top`.
unsigned code_length_of(unsigned top);

// The half-periods of one block: pilot, sync, lead, then the bytes and their
// checksum as whole cycles carrying the code's words, and a cycle that ends
// the last.
std::vector<unsigned> block_pulses(ByteView bytes, const Timing& timing);

// Stage two of the loader as stage one reads it: a pilot while the BASIC
// starts stage one, a sync, and a cycle each two bits, most significant first.
std::vector<unsigned> stage_two_pulses(ByteView bytes, unsigned rate, double pilot_seconds);

// Fills in, in the loader's image, the pass counts by which stage one tells
// its cycles apart at `rate`; throws NotTurboable where they leave too little
// room.
void put_stage_one_counts(Bytes& image, unsigned rate);

// How a loop that reads the line every `pass` T-states, its first read
// `first_read` after a cycle's end, tells whole cycles of `durations`
// (ascending) apart: the counts of reads above which a cycle is the next
// length, and the T-states by which each may be shorter or longer than its
// own and still be read right, at worst.
struct CycleReading {
    std::vector<unsigned> above;
    double margin_short = 1e9, margin_long = 1e9;
};
CycleReading cycle_reading(const std::vector<double>& durations, double first_read, double pass,
                           unsigned max_reads);

// The loader placed in memory: the BASIC program that holds its first stage,
// which the ROM loads, and the second stage that the first loads.
struct LoaderProgram {
    Bytes basic;
    Bytes stage_two;
};

// The loader image assembled at 8000h and 8100h, placed at page `base`.
Bytes placed_image(const Bytes& at_8000, const Bytes& at_8100, unsigned base);

// Puts the image's stage two, from the offset its third and fourth bytes
// give, in `out`; returns that offset, the length of stage one.
std::size_t split_stages(const Bytes& image, std::size_t params, LoaderProgram& out);

// The tokens of a REM line that holds stage one.
Bytes rem_line(ByteView stage_one);

// A packed or plain block for the loader's table (see SentBlock): packed when
// `may_pack` and that makes it shorter.
SentBlock sent_block(unsigned address, ByteView bytes, bool may_pack);

// The loader's block count and table, written into `image` from `at`.
void put_block_table(Bytes& image, std::size_t at, const std::vector<SentBlock>& sent);

// Appends the ROM stage, `loader.basic` as a BASIC program named `name` (ten
// characters) that runs from line 2, and the pulses of stage two, named as
// the turbo loader of `name`; returns the T-state of the WAV at which they end.
std::uint64_t put_loader(Tape& out, ByteView name, const LoaderProgram& loader, unsigned rate,
                         Speed speed);

// `block` named as turbo data of the program `name`, for the listing and the counter.
Block turbo_data(Block block, ByteView name);

}  // namespace tape::turbo
