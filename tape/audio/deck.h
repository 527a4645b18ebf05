// Live playback of a tape, as a tape deck plays it: the WAV's samples fed to
// an audio output in order, a counter of where the tape is, and stops where the
// tape asks the player to stop.
#pragma once

#include "wav.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tape {

// Where samples are played. Samples are unsigned 8-bit mono, at the rate the
// output was opened with.
class SampleOutput {
public:
    virtual ~SampleOutput() = default;
    // Queues `samples` after those written before, waiting while the queue is
    // full. True when the output ran dry since the last write: the sound has
    // a gap before these samples.
    virtual bool write(ByteView samples) = 0;
    // Samples written and not yet heard.
    virtual std::uint64_t queued() = 0;
    // Waits until every sample written has been heard, and pauses the output
    // until the next write.
    virtual void drain() = 0;
};

// What the counter shows: the block heard now, and the time heard of the
// whole tape's time.
struct CounterReading {
    std::size_t block = 0;   // from 0
    std::size_t blocks = 0;  // of the whole tape
    std::string kind;        // "standard speed data"
    std::string name;        // the header's file name, or empty
    std::uint64_t sample = 0;       // from the start of the tape's WAV samples
    std::uint64_t total_samples = 0;
    unsigned rate = 0;
};

// "block 3/12  standard speed data  "hello"  0:05 / 1:10", blocks counted from 1.
std::string counter_text(const CounterReading& reading);

// "1:05" for 65 seconds, "1:00:00" for an hour: the time of `sample` at `rate`,
// in whole seconds.
std::string clock_text(std::uint64_t sample, unsigned rate);

// The name the counter shows for block `index`: the engine's block_name, a
// ROM header's file name or, on a PZX tape, the browse point's name.
std::string header_name(const Tape& tape, std::size_t index);

// True for the blocks where a tape deck stops: the engine's is_stop, which a
// PZX tape's STOP blocks are read to.
bool is_stop_block(const Block& block);

// What the deck shows and asks while it plays.
class DeckConsole {
public:
    virtual ~DeckConsole() = default;
    // A block begins to be heard; a block met again is heard again.
    virtual void block_heard(const CounterReading& reading) = 0;
    // The time heard moved on, within the same block.
    virtual void time_heard(const CounterReading& reading) = 0;
    // The output ran dry just before `reading.sample`: the sound has a gap there.
    virtual void under_run(const CounterReading& reading) = 0;
    // Whether playback stops at stop blocks and waits for the user.
    virtual bool waits_at_stops() = 0;
    // Playback is stopped at a stop block, everything before it heard: returns
    // when it is to go on.
    virtual void wait_at_stop(const CounterReading& reading) = 0;
    // The tape has been heard to its end.
    virtual void end(const CounterReading& reading) = 0;
};

struct DeckOptions {
    std::size_t first_block = 0;  // from 0: the samples before it are not played
    bool stops = true;            // stop at stop blocks when the console waits at them
};

// Plays the WAV samples of `tape` (`samples` of them, from count_wav_samples)
// into `output` and keeps `console` told. Throws TapeError when the first
// block is never reached, and what `output` or `console` throw.
void play_on_deck(const Tape& tape, std::uint64_t samples, const WavFormat& format,
                  const DeckOptions& options, SampleOutput& output, DeckConsole& console);

}  // namespace tape
