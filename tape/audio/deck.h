// Live playback of a tape, as a tape deck plays it: the WAV's samples fed to
// an audio output in order, a counter of where the tape is, and stops where the
// tape asks the player to stop.
#pragma once

#include "wav.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tape {

// Where samples are played. Samples are unsigned 8-bit mono, at the rate the
// output was opened with; the middle level, 128, is silence.
class SampleOutput {
public:
    // Called while the output waits, with how long it is to wait: it waits
    // that long itself, or less when something calls for it (a key pressed),
    // and may pause the output, or throw to give up the wait.
    using Meanwhile = std::function<void(std::chrono::milliseconds wait)>;

    virtual ~SampleOutput() = default;
    // Queues `samples` after those written before, waiting while the queue is
    // full. True when the output ran dry since the last write: the sound has
    // a gap before these samples.
    virtual bool write(ByteView samples, const Meanwhile& meanwhile) = 0;
    // Samples written and not yet heard.
    virtual std::uint64_t queued() = 0;
    // Paused, the output plays the middle level and keeps its queue: going on,
    // it plays on from the sample where it paused.
    virtual void pause(bool paused) = 0;
    // Drops the samples written and not yet heard.
    virtual void discard() = 0;
    // No samples follow for now, so the queue running dry is no gap: waits
    // until every sample written has been heard.
    virtual void drain(const Meanwhile& meanwhile) = 0;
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
    bool paused = false;
};

// "block 3/12  standard speed data  "hello"  0:05 / 1:10  -1:05", blocks
// counted from 1, with "paused" before the times while paused. Given a
// `width` above 0, the text is shortened to fewer columns than that: first
// the name, then the kind, and the end of the line last.
std::string counter_text(const CounterReading& reading, std::size_t width = 0);

// "1:05" for 65 seconds, "1:00:00" for an hour: the time of `sample` at `rate`,
// in whole seconds.
std::string clock_text(std::uint64_t sample, unsigned rate);

// The name the counter shows for block `index`: the engine's block_name, a
// ROM header's file name or, on a PZX tape, the browse point's name.
std::string header_name(const Tape& tape, std::size_t index);

// True for the blocks where a tape deck stops: the engine's is_stop, which a
// PZX tape's STOP blocks are read to.
bool is_stop_block(const Block& block);

// What the user asks of the deck while it plays.
enum class DeckKey {
    pause,       // pause, or go on from the pause
    next,        // the next block
    back,        // the start of this block, or of the one before just after a start
    tape_start,  // the start of the tape
    play_on,     // go on from a stop
    suspend,     // the user suspends the process (Ctrl-Z)
    quit,        // stop playing
};

// A block start within this many seconds of sound makes `back` go to the
// block before.
inline constexpr unsigned back_to_previous_seconds = 2;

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
    // Whether the user's keys are read; only then does playback stop at stop
    // blocks and wait for a key.
    virtual bool takes_keys() = 0;
    // A key the user pressed within `wait`, or none.
    virtual std::optional<DeckKey> key(std::chrono::milliseconds wait) = 0;
    // Playback is stopped at a stop block, everything before it heard, until
    // the key to play on.
    virtual void stopped(const CounterReading& reading) = 0;
    // The tape has been heard to its end, or the user stopped it.
    virtual void end(const CounterReading& reading) = 0;
    // Asked for with DeckKey::suspend, the output paused: stops the process
    // until it is continued, with the terminal as the user had it meanwhile.
    virtual void suspend() = 0;
};

struct DeckOptions {
    std::size_t first_block = 0;  // from 0: the samples before it are not played
    bool stops = true;            // stop at stop blocks when the console waits at them
};

// Plays the WAV samples of `tape` (`samples` of them, from count_wav_samples)
// into `output`, keeps `console` told and does what its keys ask, until the
// tape ends or the user quits. A jump plays the samples of the WAV from the
// block's start, so that the level and edges are the tape's own there.
// Throws TapeError when the first block is never reached, and what `output`
// or `console` throw.
void play_on_deck(const Tape& tape, std::uint64_t samples, const WavFormat& format,
                  const DeckOptions& options, SampleOutput& output, DeckConsole& console);

}  // namespace tape
