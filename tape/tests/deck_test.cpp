// The deck without an audio output: what it writes, where it stops, what its
// counter says.
#include "console.h"
#include "deck.h"
#include "tzx_builder.h"

#include <gtest/gtest.h>

#include <optional>

namespace tape {
namespace {

using namespace tape::testing;

// An output that takes every sample at once and hears it at once, with the
// deck's keys looked at before each write as a full queue would.
class RecordingOutput : public SampleOutput {
public:
    bool write(ByteView samples, const Meanwhile& meanwhile) override {
        meanwhile(std::chrono::milliseconds(0));
        played.insert(played.end(), samples.begin(), samples.end());
        return ++writes == under_run_at;
    }
    std::uint64_t queued() override { return 0; }
    void pause(bool paused) override { pauses.push_back({played.size(), paused}); }
    void discard() override {}
    void drain(const Meanwhile&) override { drained_at.push_back(played.size()); }

    Bytes played;
    std::vector<std::size_t> drained_at;
    std::vector<std::pair<std::size_t, bool>> pauses;
    int writes = 0;
    int under_run_at = -1;
};

// A key the user presses once `played` samples have been played.
struct ScriptedKey {
    std::size_t played;
    DeckKey key;
};

class RecordingConsole : public DeckConsole {
public:
    explicit RecordingConsole(bool takes_keys, const RecordingOutput* output = nullptr,
                              std::vector<ScriptedKey> keys = {})
        : takes_keys_(takes_keys), output_(output), keys_(std::move(keys)) {}
    void block_heard(const CounterReading& reading) override { blocks.push_back(reading.block); }
    void time_heard(const CounterReading& reading) override {
        if (reading.paused) paused_at.push_back(reading.sample);
    }
    void under_run(const CounterReading& reading) override { under_runs.push_back(reading.sample); }
    bool takes_keys() override { return takes_keys_; }
    // The scripted keys in turn; Enter at a stop when none is due.
    std::optional<DeckKey> key(std::chrono::milliseconds wait) override {
        if (!keys_.empty() && output_ != nullptr && output_->played.size() >= keys_.front().played) {
            const DeckKey key = keys_.front().key;
            keys_.erase(keys_.begin());
            taken_at.push_back(output_->played.size());
            return key;
        }
        if (at_stop_) {
            at_stop_ = false;
            return DeckKey::play_on;
        }
        if (wait.count() > 0) {
            ADD_FAILURE() << "the deck waits for a key that never comes";
            return DeckKey::quit;
        }
        return std::nullopt;
    }
    void stopped(const CounterReading& reading) override {
        stops.push_back(reading.block);
        at_stop_ = true;
    }
    void end(const CounterReading& reading) override { ended_at = reading.sample; }
    void suspend() override {
        suspended_at.push_back(output_ != nullptr ? output_->played.size() : 0);
    }

    std::vector<std::size_t> blocks, stops, taken_at, suspended_at;
    std::vector<std::uint64_t> under_runs, paused_at;
    std::optional<std::uint64_t> ended_at;

private:
    bool takes_keys_;
    bool at_stop_ = false;
    const RecordingOutput* output_;
    std::vector<ScriptedKey> keys_;
};

// The WAV's samples, and the sample where each block begins.
struct Rendered {
    Bytes samples;
    std::vector<std::uint64_t> block_starts;
};

// What the deck plays when the keys taken at `taken_at` (samples played)
// jump to the WAV's samples at `jumps_to`, one each, and it plays on to the end.
Bytes played_with_jumps(const Bytes& wav, const std::vector<std::size_t>& taken_at,
                        const std::vector<std::uint64_t>& jumps_to) {
    Bytes played;
    std::uint64_t from = 0;
    for (std::size_t k = 0; k < jumps_to.size() && k < taken_at.size(); ++k) {
        const std::uint64_t length = taken_at[k] - played.size();
        played.insert(played.end(), wav.begin() + from, wav.begin() + from + length);
        from = jumps_to[k];
    }
    played.insert(played.end(), wav.begin() + from, wav.end());
    return played;
}

Rendered render(const Tape& tape, std::uint64_t samples, const WavFormat& format) {
    Rendered out;
    render_samples(
        tape, samples, format,
        [&out](ByteView bytes) { out.samples.insert(out.samples.end(), bytes.begin(), bytes.end()); },
        [&out](std::size_t) { out.block_starts.push_back(out.samples.size()); });
    return out;
}

// Two stops in a row, a stop as the first block and a 48K stop, among blocks
// that sound.
Tape tape_with_stops() {
    return parse_tzx(tzx({pause(0), pure_tone(2168, 300), pause(0), long_block(id::stop_if_48k, {}),
                          pure_tone(1000, 50), pause(20), pause(0), pulse_sequence({700, 900})}));
}

TEST(Deck, PlaysExactlyTheWavSamplesAndStopsWhereTheTapeSays) {
    const Tape tape = tape_with_stops();
    WavFormat format;
    format.rate = 22050;
    format.invert = true;
    const std::uint64_t samples = count_wav_samples(tape, format.rate);
    Bytes wav;
    render_wav(tape, samples, format, [&wav](ByteView b) { wav.insert(wav.end(), b.begin(), b.end()); });
    const Rendered rendered = render(tape, samples, format);
    ASSERT_EQ(Bytes(wav.begin() + 44, wav.end()), rendered.samples);

    for (const bool waits : {true, false}) {
        RecordingOutput output;
        RecordingConsole console(waits, &output);
        play_on_deck(tape, samples, format, {}, output, console);
        EXPECT_EQ(output.played, rendered.samples);
        // Nothing played before the first stop, nor between the next two.
        const std::vector<std::size_t> stops{2, 6};
        EXPECT_EQ(console.stops, waits ? stops : std::vector<std::size_t>());
        std::vector<std::size_t> drained{rendered.block_starts[2], rendered.block_starts[6]};
        if (!waits) drained.clear();
        drained.push_back(samples);
        EXPECT_EQ(output.drained_at, drained);
        EXPECT_EQ(console.blocks, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(console.ended_at, samples);
    }
}

TEST(Deck, StartsFromTheBlockGivenWithoutStoppingThere) {
    const Tape tape = tape_with_stops();
    const WavFormat format;
    const std::uint64_t samples = count_wav_samples(tape, format.rate);
    const Rendered rendered = render(tape, samples, format);
    RecordingOutput output;
    RecordingConsole console(true, &output);
    play_on_deck(tape, samples, format, {.first_block = 2}, output, console);
    EXPECT_EQ(output.played, Bytes(rendered.samples.begin() + rendered.block_starts[2],
                                   rendered.samples.end()));
    EXPECT_EQ(console.stops, std::vector<std::size_t>{6});
    EXPECT_EQ(console.blocks, (std::vector<std::size_t>{2, 3, 4, 5, 6, 7}));

    // A block that a jump passes by is never reached.
    const Tape jumping = parse_tzx(tzx({pure_tone(2168, 10), word_block(id::jump, 2),
                                        pure_tone(2168, 10), pure_tone(2168, 10)}));
    RecordingOutput nowhere;
    EXPECT_THROW(play_on_deck(jumping, count_wav_samples(jumping, format.rate), format,
                              {.first_block = 2}, nowhere, console),
                 TapeError);
}

TEST(Deck, ReportsAnUnderRunWhereTheSoundHasItsGap) {
    const Tape tape = parse_tzx(tzx({pure_tone(35000, 50)}));  // half a second
    const WavFormat format;
    RecordingOutput output;
    output.under_run_at = 3;
    RecordingConsole console(false);
    play_on_deck(tape, count_wav_samples(tape, format.rate), format, {}, output, console);
    // Pieces of a tenth of a second: the gap comes before the third.
    EXPECT_EQ(console.under_runs, std::vector<std::uint64_t>{2 * format.rate / 10});
}

TEST(Deck, CounterText) {
    const Tape tape = parse_tzx(tzx({standard(rom_header(0, "Manic\x01", 10)),
                                     standard(data_with_checksum(0xFF, Bytes(10))),
                                     pure_tone(2168, 2), standard(data_with_checksum(0xFF, {1}))}));
    EXPECT_EQ(header_name(tape, 0), "Manic?");
    EXPECT_EQ(header_name(tape, 1), "Manic?");
    EXPECT_EQ(header_name(tape, 2), "");
    EXPECT_EQ(header_name(tape, 3), "");
}

// The counter at full width and shortened: the name first, then the kind, the
// times last; "paused" goes with the times.
TEST(Deck, CounterTextFitsTheWidth) {
    const CounterReading playing{5, 9, "standard speed data", "Manic Mine", 44100 * 19 + 5,
                                 44100 * 29, 44100, false};
    CounterReading paused = playing;
    paused.paused = true;
    const CounterReading hour{1, 4, "pure tone", "", 44100 * 65, 44100 * 3601, 44100, false};
    const struct {
        const CounterReading& reading;
        std::size_t width;
        const char* text;
    } cases[] = {
        {playing, 0, "block 6/9  standard speed data  \"Manic Mine\"  0:19 / 0:29  -0:10"},
        {playing, 80, "block 6/9  standard speed data  \"Manic Mine\"  0:19 / 0:29  -0:10"},
        {paused, 80, "block 6/9  standard speed data  \"Manic Mine\"  paused  0:19 / 0:29  -0:10"},
        {playing, 58, "block 6/9  standard speed data  \"Man\"  0:19 / 0:29  -0:10"},
        {playing, 55, "block 6/9  standard speed data  0:19 / 0:29  -0:10"},
        {playing, 40, "block 6/9  standard  0:19 / 0:29  -0:10"},
        {paused, 40, "block 6/9  paused  0:19 / 0:29  -0:10"},
        {paused, 20, "block 6/9  paused  "},
        {hour, 0, "block 2/4  pure tone  1:05 / 1:00:01  -58:56"},
        {hour, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(counter_text(c.reading, c.width), c.text);
        if (c.width > 0) {
            EXPECT_LT(counter_text(c.reading, c.width).size(), c.width);
        }
    }
    // The time played and the time left add up to the total shown.
    EXPECT_EQ(counter_text({0, 1, "pause", "", 44100 * 2 - 1, 44100 * 3 + 100, 44100, false}),
              "block 1/1  pause  0:01 / 0:03  -0:02");
    EXPECT_EQ(counter_text({0, 1, "pause", "", 44100 * 3 + 100, 44100 * 3 + 100, 44100, false}),
              "block 1/1  pause  0:03 / 0:03  -0:00");
}

// A counter line drawn over the one shown on a console that takes no escape
// sequences: spaces cover the longer line's rest, never into the last column.
TEST(Deck, CounterLineOverTheOneShownWithSpaces) {
    const struct {
        const char* text;
        const char* shown;
        std::size_t width;
        const char* drawn;
    } cases[] = {
        {"block 1/2  0:01", "", 0, "\rblock 1/2  0:01\r"},
        {"block 1/2  0:01", "block 1/2  0:00", 80, "\rblock 1/2  0:01\r"},
        {"block 1/2  0:01", "block 1/2  paused  0:01", 0, "\rblock 1/2  0:01        \r"},
        {"block 1/2  0:01", "block 1/2  paused  0:01", 80, "\rblock 1/2  0:01        \r"},
        // The console made narrower than the line shown.
        {"block 1/2", "block 1/2  paused  0:01", 12, "\rblock 1/2  \r"},
        {"block 1/2  0:01", "block 1/2  paused  0:01", 12, "\rblock 1/2  0:01\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " over " + c.shown);
        EXPECT_EQ(line_over_with_spaces(c.text, c.shown, c.width), c.drawn);
    }
}

// Escape sequences of the arrows and Home, as terminals send them, and keys
// that are none.
TEST(Deck, KeysFromWhatATerminalSends) {
    const struct {
        const char* typed;
        std::vector<DeckKey> keys;
        const char* left;
    } cases[] = {
        {" nNpP0qQ\n\r", {DeckKey::pause, DeckKey::next, DeckKey::next, DeckKey::back, DeckKey::back,
                          DeckKey::tape_start, DeckKey::quit, DeckKey::quit, DeckKey::play_on,
                          DeckKey::play_on}, ""},
        {"\x1b[C\x1bOC\x1b[D\x1bOD", {DeckKey::next, DeckKey::next, DeckKey::back, DeckKey::back}, ""},
        {"\x1b[H\x1bOH\x1b[1~\x1b[7~", {DeckKey::tape_start, DeckKey::tape_start,
                                        DeckKey::tape_start, DeckKey::tape_start}, ""},
        {"x\x1b[A\x1b[15~\x1b\x1bn", {DeckKey::next}, ""},  // up, F5, Esc alone
        {"n\x1b[", {DeckKey::next}, "\x1b["},                   // the rest still to come
        {"\x1b", {}, "\x1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string typed = c.typed;
        std::vector<DeckKey> keys;
        while (const auto key = take_key(typed)) keys.push_back(*key);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(typed, c.left);
    }
}

// Keys while playing: what is played is the WAV's samples from the block
// start each jump goes to, and a pause holds the output where it is.
TEST(Deck, KeysPauseAndJumpToBlockStarts) {
    // Tones of 1 to 4 s, so that "back" can come within 2 s of a start or after;
    // a text block shares its start with the tone after it.
    const Tape tape = parse_tzx(tzx({pure_tone(2168, 2000), pure_tone(1000, 14000),
                                     text(id::text_description, "third"), pure_tone(2168, 7000),
                                     pure_tone(1500, 2000)}));
    const WavFormat format;
    const std::uint64_t samples = count_wav_samples(tape, format.rate);
    const Rendered rendered = render(tape, samples, format);
    const std::vector<std::uint64_t>& at = rendered.block_starts;
    ASSERT_EQ(at.size(), 5u);
    const std::size_t second = format.rate;
    const struct {
        const char* what;
        std::vector<ScriptedKey> keys;
        std::vector<std::uint64_t> jumps_to;  // the WAV samples each jump plays from
    } cases[] = {
        {"next", {{second, DeckKey::next}}, {at[1]}},
        {"next from a block of two starts", {{at[3] + second, DeckKey::next}}, {at[4]}},
        {"back within 2 s", {{at[1] + second, DeckKey::back}}, {at[0]}},
        {"back after 2 s", {{at[1] + 3 * second, DeckKey::back}}, {at[1]}},
        {"back to a block of two starts", {{at[3] + 3 * second, DeckKey::back}}, {at[2]}},
        {"back at the first block", {{second / 2, DeckKey::back}}, {at[0]}},
        {"start of the tape", {{at[3], DeckKey::tape_start}}, {0}},
        {"next, then back at once", {{second, DeckKey::next}, {0, DeckKey::back}}, {at[1], at[0]}},
        {"start of the tape, then back in its lead-in",
         {{at[3] + second, DeckKey::tape_start}, {0, DeckKey::back}}, {0, at[0]}},
        {"next at the last block", {{at[4] + second / 2, DeckKey::next}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingOutput output;
        RecordingConsole console(true, &output, c.keys);
        play_on_deck(tape, samples, format, {}, output, console);
        // Each key taken ends a stretch of the WAV; a jump begins the next.
        ASSERT_GE(console.taken_at.size(), c.jumps_to.size());
        const Bytes expected = played_with_jumps(rendered.samples, console.taken_at, c.jumps_to);
        EXPECT_EQ(output.played.size(), expected.size());
        EXPECT_TRUE(output.played == expected);
        EXPECT_EQ(console.ended_at, samples);
    }
}

TEST(Deck, PauseHoldsTheOutputAndQuitStops) {
    const Tape tape = parse_tzx(tzx({pure_tone(2168, 2000), pure_tone(1000, 2000)}));
    const WavFormat format;
    const std::uint64_t samples = count_wav_samples(tape, format.rate);
    const Rendered rendered = render(tape, samples, format);
    RecordingOutput output;
    // Paused, the deck waits for keys: a jump keeps it paused.
    RecordingConsole console(true, &output,
                             {{format.rate, DeckKey::pause}, {0, DeckKey::next}, {0, DeckKey::pause},
                              {format.rate * 3 / 2, DeckKey::quit}});
    play_on_deck(tape, samples, format, {}, output, console);
    ASSERT_EQ(console.taken_at.size(), 4u);
    const std::size_t paused_at = console.taken_at[0];
    EXPECT_EQ(output.pauses, (std::vector<std::pair<std::size_t, bool>>{{paused_at, true},
                                                                         {paused_at, false}}));
    EXPECT_EQ(console.paused_at, std::vector<std::uint64_t>{paused_at});
    Bytes expected(rendered.samples.begin(), rendered.samples.begin() + paused_at);
    const std::size_t after_jump = console.taken_at[3] - paused_at;
    expected.insert(expected.end(), rendered.samples.begin() + rendered.block_starts[1],
                    rendered.samples.begin() + rendered.block_starts[1] + after_jump);
    EXPECT_TRUE(output.played == expected);
    EXPECT_EQ(console.ended_at, rendered.block_starts[1] + after_jump);
}

// At a stop, the keys that jump act too: back plays the block before again,
// and stops at the stop again.
TEST(Deck, KeysAtAStop) {
    const Tape tape = parse_tzx(tzx({pure_tone(2168, 200), pause(0), pure_tone(1000, 200)}));
    const WavFormat format;
    const std::uint64_t samples = count_wav_samples(tape, format.rate);
    const Rendered rendered = render(tape, samples, format);
    const std::uint64_t stop = rendered.block_starts[1];
    RecordingOutput output;
    RecordingConsole console(true, &output, {{stop, DeckKey::back}});
    play_on_deck(tape, samples, format, {}, output, console);
    EXPECT_EQ(console.stops, (std::vector<std::size_t>{1, 1}));
    Bytes expected(rendered.samples.begin(), rendered.samples.begin() + stop);
    expected.insert(expected.end(), rendered.samples.begin() + rendered.block_starts[0],
                    rendered.samples.end());
    EXPECT_TRUE(output.played == expected);
}

// The next block from the block before a stop is the stop, where the deck
// stops; so is a stop that shares its place with the block the jump lands on.
TEST(Deck, NextBeforeAStopLandsOnTheStop) {
    const WavFormat format;
    for (const bool text_first : {false, true}) {
        SCOPED_TRACE(text_first ? "a text block before the stop" : "the stop alone");
        std::vector<Bytes> blocks{pure_tone(2168, 2000)};
        if (text_first) blocks.push_back(text(id::text_description, "side B"));
        blocks.insert(blocks.end(), {pause(0), pure_tone(1000, 200)});
        const Tape tape = parse_tzx(tzx(blocks));
        const std::size_t stop = text_first ? 2 : 1;
        const std::uint64_t samples = count_wav_samples(tape, format.rate);
        const Rendered rendered = render(tape, samples, format);
        RecordingOutput output;
        RecordingConsole console(true, &output, {{format.rate / 2, DeckKey::next}});
        play_on_deck(tape, samples, format, {}, output, console);
        EXPECT_EQ(console.stops, std::vector<std::size_t>{stop});
        ASSERT_EQ(console.taken_at.size(), 1u);
        EXPECT_TRUE(output.played ==
                    played_with_jumps(rendered.samples, console.taken_at, {rendered.block_starts[1]}));
        // Stopped with nothing of the block after the stop played.
        ASSERT_EQ(output.drained_at.size(), 2u);
        EXPECT_EQ(output.drained_at[0], console.taken_at[0]);
    }
}

// Ctrl-Z comes as a key: the output pauses while the console stops the
// process, and plays on from the same sample, at a stop too.
TEST(Deck, SuspendHoldsTheOutputWhileStopped) {
    const Tape tape = parse_tzx(tzx({pure_tone(2168, 2000), pause(0), pure_tone(1000, 200)}));
    const WavFormat format;
    const std::uint64_t samples = count_wav_samples(tape, format.rate);
    const Rendered rendered = render(tape, samples, format);
    const std::uint64_t stop = rendered.block_starts[1];
    RecordingOutput output;
    RecordingConsole console(true, &output,
                             {{format.rate / 2, DeckKey::suspend}, {stop, DeckKey::suspend}});
    play_on_deck(tape, samples, format, {}, output, console);
    ASSERT_EQ(console.taken_at.size(), 2u);
    EXPECT_EQ(console.suspended_at, console.taken_at);
    EXPECT_EQ(output.pauses, (std::vector<std::pair<std::size_t, bool>>{
                                 {console.taken_at[0], true}, {console.taken_at[0], false},
                                 {stop, true}, {stop, false}}));
    EXPECT_EQ(console.stops, std::vector<std::size_t>{1});
    EXPECT_TRUE(output.played == rendered.samples);
}

// Block starts counted through a loop: each repeat has its own, and the keys
// go from one to another as on a tape without loops.
TEST(Deck, KeysJumpBetweenTheRepeatsOfALoop) {
    // Repeats of 3 s, so that back can come more than 2 s after one's start.
    const Tape tape = parse_tzx(tzx({word_block(id::loop_start, 3), pure_tone(2168, 5000),
                                     block(id::loop_end, {})}));
    const WavFormat format;
    const std::uint64_t samples = count_wav_samples(tape, format.rate);
    const Rendered rendered = render(tape, samples, format);
    // Loop start and tone, then loop end and tone twice, then the last loop end.
    ASSERT_EQ(rendered.block_starts.size(), 7u);
    const std::vector<std::uint64_t>& at = rendered.block_starts;
    const std::size_t second = format.rate;
    RecordingOutput output;
    RecordingConsole console(true, &output,
                             {{second / 2, DeckKey::next},  // into the second repeat
                              {0, DeckKey::next},           // the third
                              {0, DeckKey::back},           // within 2 s: the second again
                              // 2.5 s into the third: this one again
                              {second / 2 + (at[4] - at[2]) + 5 * second / 2, DeckKey::back}});
    play_on_deck(tape, samples, format, {}, output, console);
    ASSERT_EQ(console.taken_at.size(), 4u);
    EXPECT_TRUE(output.played ==
                played_with_jumps(rendered.samples, console.taken_at, {at[2], at[4], at[2], at[4]}));
    EXPECT_EQ(console.ended_at, samples);
}

}  // namespace
}  // namespace tape
