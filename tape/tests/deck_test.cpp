// The deck without an audio output: what it writes, where it stops, what its
// counter says.
#include "deck.h"
#include "tzx_builder.h"

#include <gtest/gtest.h>

#include <optional>

namespace tape {
namespace {

using namespace tape::testing;

class RecordingOutput : public SampleOutput {
public:
    bool write(ByteView samples) override {
        played.insert(played.end(), samples.begin(), samples.end());
        return ++writes == under_run_at;
    }
    std::uint64_t queued() override { return 0; }
    void drain() override { drained_at.push_back(played.size()); }

    Bytes played;
    std::vector<std::size_t> drained_at;
    int writes = 0;
    int under_run_at = -1;
};

class RecordingConsole : public DeckConsole {
public:
    explicit RecordingConsole(bool waits) : waits_(waits) {}
    void block_heard(const CounterReading& reading) override { blocks.push_back(reading.block); }
    void time_heard(const CounterReading&) override {}
    void under_run(const CounterReading& reading) override { under_runs.push_back(reading.sample); }
    bool waits_at_stops() override { return waits_; }
    void wait_at_stop(const CounterReading& reading) override { stops.push_back(reading.block); }
    void end(const CounterReading& reading) override { ended_at = reading.sample; }

    std::vector<std::size_t> blocks, stops;
    std::vector<std::uint64_t> under_runs;
    std::optional<std::uint64_t> ended_at;

private:
    bool waits_;
};

// The WAV's samples, and the sample where each block begins.
struct Rendered {
    Bytes samples;
    std::vector<std::uint64_t> block_starts;
};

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
        RecordingConsole console(waits);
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
    RecordingConsole console(true);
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
    EXPECT_EQ(counter_text({1, 4, "standard speed data", "Manic?", 44100 * 65, 44100 * 3601, 44100}),
              "block 2/4  standard speed data  \"Manic?\"  1:05 / 1:00:01");
    EXPECT_EQ(counter_text({2, 4, "pure tone", "", 0, 44100 * 59, 44100}),
              "block 3/4  pure tone  0:00 / 0:59");
}

}  // namespace
}  // namespace tape
