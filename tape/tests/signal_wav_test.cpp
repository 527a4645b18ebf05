// The WAV rendering: header, levels, edges on the nearest sample without
// drift, the ending, and the WAV size limit.
#include "tzx_builder.h"
#include "wav.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tape {
namespace {

using namespace tape::testing;

Bytes render(const Bytes& image, const WavFormat& format) {
    const Tape tape = parse_tzx(image);
    Bytes out;
    render_wav(tape, count_wav_samples(tape, format.rate), format,
               [&out](ByteView piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    return out;
}

std::uint32_t field(const Bytes& b, std::size_t at) { return le32(b, at); }

TEST(SignalWav, HeaderDescribesMono8BitPcm) {
    const Bytes wav = render(tzx({pure_tone(3500, 2)}), {22050, false});
    // The lead-in, two pulses of 1 ms, and the ending after them.
    ASSERT_EQ(wav.size(), 44u + 2205u + 44u + ending_samples(22050));
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(field(wav, 4), wav.size() - 8);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(field(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1u);  // PCM
    EXPECT_EQ(le16(wav, 22), 1u);  // mono
    EXPECT_EQ(field(wav, 24), 22050u);
    EXPECT_EQ(field(wav, 28), 22050u);
    EXPECT_EQ(le16(wav, 32), 1u);
    EXPECT_EQ(le16(wav, 34), 8u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(field(wav, 40), 2205u + 44u + ending_samples(22050));
}

// The line rests low before the tape; after its last edge a closing pulse
// of 1 ms, the closing edge, as long again at the other level, and 100 ms of
// silence at the middle level, whatever the levels and the volume.
TEST(SignalWav, FullScaleLevelsTheirInversionAndTheEnding) {
    for (const unsigned last_pulses : {2u, 3u}) {
        const Bytes image = tzx({pure_tone(3500, last_pulses)});
        for (bool invert : {false, true}) {
            const Bytes wav = render(image, {8000, invert});
            const std::uint8_t high = invert ? 0 : 255, low = invert ? 255 : 0;
            Bytes expected(800, low);
            for (unsigned k = 0; k < last_pulses; ++k) expected.insert(expected.end(), 8, k % 2 ? low : high);
            const bool after_end = last_pulses % 2 == 0;
            expected.insert(expected.end(), 8, after_end ? high : low);
            expected.insert(expected.end(), 8, after_end ? low : high);
            expected.insert(expected.end(), 800, 128);
            EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), expected)
                << last_pulses << " pulses, inverted " << invert;
        }
    }
}

// Pulses that are no whole number of samples long: each edge must still be on
// the sample nearest its exact time after the lead-in, however many pulses
// came before. The lead-in is whole samples, the nearest to 100 ms, also at
// rates where 100 ms is not (11025 Hz: 1102.5).
TEST(SignalWav, EdgesLandOnTheNearestSampleWithoutDrift) {
    const unsigned lengths[] = {855, 2168, 667};
    for (unsigned rate : {8000u, 9615u, 11025u, 44100u, 48000u, 192000u}) {
        EXPECT_EQ(lead_in_samples(rate), static_cast<std::uint64_t>(std::floor(rate / 10.0 + 0.5)));
        for (unsigned length : lengths) {
            const unsigned pulses = 30000;
            const Bytes wav = render(tzx({pure_tone(length, pulses)}), {rate, false});
            const auto nearest = [&](unsigned edge) {
                const double exact = double(edge) * length * rate / 3500000.0;
                return lead_in_samples(rate) + static_cast<std::size_t>(std::floor(exact + 0.5));
            };
            const std::size_t last_edge = wav.size() - 44 - ending_samples(rate);
            unsigned edge = 0;  // the first, from the lead-in, begins the first pulse
            for (std::size_t i = 45; i <= 44 + last_edge; ++i) {
                if (wav[i] == wav[i - 1]) continue;
                ASSERT_EQ(i - 44, nearest(edge))
                    << "rate " << rate << ", pulse " << length << ", edge " << edge;
                ++edge;
            }
            EXPECT_EQ(edge, pulses + 1);
            EXPECT_EQ(last_edge, nearest(pulses));
        }
    }
}

TEST(SignalWav, TapeLongerThanAWavCanHoldIsRefused) {
    // 65535 pauses of 65.5 s: 49 days.
    const Bytes image = tzx({word_block(id::loop_start, 65535), pause(65535),
                             block(id::loop_end)});
    try {
        count_wav_samples(parse_tzx(image), 44100);
        FAIL() << "counted";
    } catch (const TapeError& error) {
        EXPECT_NE(std::string(error.what()).find("longer than a WAV file can hold"),
                  std::string::npos)
            << error.what();
    }
}

TEST(SignalWav, LimitIsTheLastSampleThatFits) {
    // Just under and just over the largest sample count, at the lowest rate.
    const unsigned rate = 8000;
    const std::uint64_t longest = (max_wav_samples * 2 + 1) * tstates_per_second / (2 * rate);
    EXPECT_EQ(nearest_sample(longest - 1, rate), max_wav_samples);
    EXPECT_EQ(nearest_sample(longest + 1, rate), max_wav_samples + 1);
}

}  // namespace
}  // namespace tape
