// The WAV rendering: header, levels, edges on the nearest sample without
// drift, and the WAV size limit.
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

std::size_t lead_in_samples(unsigned rate) { return nearest_sample(wav_lead_in, rate); }

TEST(SignalWav, HeaderDescribesMono8BitPcm) {
    const Bytes wav = render(tzx({pure_tone(3500, 2)}), {22050, false});
    // The lead-in, two pulses of 1 ms, and the edge after them.
    ASSERT_EQ(wav.size(), 44u + 2205u + 44u + 1u);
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
    EXPECT_EQ(field(wav, 40), 2205u + 45u);
}

TEST(SignalWav, FullScaleLevelsAndTheirInversion) {
    const Bytes image = tzx({pure_tone(3500, 2)});
    for (bool invert : {false, true}) {
        const Bytes wav = render(image, {8000, invert});
        const std::uint8_t high = invert ? 0 : 255, low = invert ? 255 : 0;
        Bytes expected(lead_in_samples(8000), low);  // the line at rest before the tape
        expected.insert(expected.end(), 8, high);
        expected.insert(expected.end(), 8, low);
        expected.push_back(high);  // the edge that ends the last pulse
        EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), expected);
    }
}

// Pulses that are no whole number of samples long: each edge must still be on
// the sample nearest its exact time, however many pulses came before.
TEST(SignalWav, EdgesLandOnTheNearestSampleWithoutDrift) {
    const unsigned lengths[] = {855, 2168, 667};
    for (unsigned rate : {8000u, 44100u, 48000u, 192000u}) {
        for (unsigned length : lengths) {
            const unsigned pulses = 30000;
            const Bytes wav = render(tzx({pure_tone(length, pulses)}), {rate, false});
            const auto nearest = [&](unsigned edge) {
                const double exact = (double(wav_lead_in) + double(edge) * length) * rate / 3500000.0;
                return static_cast<std::size_t>(std::floor(exact + 0.5));
            };
            unsigned edge = 0;  // the first, from the lead-in, begins the first pulse
            for (std::size_t i = 45; i < wav.size(); ++i) {
                if (wav[i] == wav[i - 1]) continue;
                ASSERT_EQ(i - 44, nearest(edge))
                    << "rate " << rate << ", pulse " << length << ", edge " << edge;
                ++edge;
            }
            EXPECT_EQ(edge, pulses + 1);
            EXPECT_EQ(wav.size() - 45, nearest(pulses));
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
