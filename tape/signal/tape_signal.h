// The signal a tape plays: a stream of stretches of one level, timed in
// T-states of a 3.5 MHz clock, produced block by block without holding the
// whole signal in memory.
#pragma once

#include "tzx.h"

#include <cstdint>
#include <functional>

namespace tape {

inline constexpr std::uint64_t tstates_per_second = 3'500'000;

// Receives the signal in order: `duration` T-states at one level. A stretch
// that ends with an edge is followed by one at the other level; two stretches
// at the same level join without an edge between them.
using PulseSink = std::function<void(std::uint64_t duration, bool high)>;

struct SignalLimits {
    // Block steps, symbols and stretches played; a tape that needs more is
    // refused, so that no input keeps the player busy for long. A 100-minute
    // tape of standard blocks needs about 2e7.
    std::uint64_t max_work = std::uint64_t(1) << 32;
};

// Plays every block of `tape` into `sink`, and returns the level the line
// takes at the edge that ends the last pulse. Throws TapeError naming the block
// for values that cannot be played (bad symbol, jump off the tape, broken CSW
// data, ...), for jumps, loops or calls that would play forever, and when
// `limits` are passed. Exceptions thrown by `sink` pass through.
//
// Levels follow the reading of the format that Debian's tape2wav plays:
// - the line rests low before the tape, and every pulse begins with an edge,
//   so the first pulse is high;
// - a pause is one long pulse: it begins with an edge (so it holds the level
//   opposite to the last pulse's, low after a ROM block) and the pulse after it
//   begins with an edge again; a pause of 0 ms and the stop blocks play nothing
//   and leave the level alone (tape2wav puts an edge at a stop);
// - a direct recording plays its samples' levels, and the pulse after it
//   begins with an edge;
// - set signal level (0x2B) gives the level of the next pulse, any level
//   above 1 high;
// - a last byte said to use more than 8 bits plays its 8, and a CSW recording
//   plays the pulses its data holds, whatever its header counts;
// - a generalised-data symbol's flag says how its first pulse begins: with an
//   edge (0), without one, continuing the previous pulse (1), low (2) or high (3)
//   (tape2wav drops the edge after the first pulse for 1 instead).
// Loops of 0 repetitions play once and a loop start inside a loop replaces it,
// as in tape2wav; a return outside a called sequence plays on; a call inside
// one, or a jump or call off the tape, is an error.
bool play_signal(const Tape& tape, const PulseSink& sink, const SignalLimits& limits = {});

// Receives the index (from 0) of each block as the player comes to it, before
// the block's signal: a block met again through a jump, loop or call is told
// again.
using BlockSink = std::function<void(std::size_t block)>;

// As above, telling `block_sink` where each block begins in the signal.
bool play_signal(const Tape& tape, const PulseSink& sink, const BlockSink& block_sink,
                 const SignalLimits& limits = {});

// As above, for a sink that wants only the durations, such as one that times
// the tape or its blocks: a CSW recording that the reader has read through
// (its block keeps what it holds) is told as one stretch as long as all its
// pulses, whose level means nothing, and its data is not read again. The
// durations add up to the same times as play_signal's, block by block, and
// the limits count the same work.
bool play_timing(const Tape& tape, const PulseSink& sink, const BlockSink& block_sink = {},
                 const SignalLimits& limits = {});

}  // namespace tape
