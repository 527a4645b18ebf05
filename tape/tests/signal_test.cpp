// The pulses each kind of block plays, and the tapes the player refuses.
#include "tape_signal.h"
#include "tzx_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

namespace tape {
namespace {

using namespace tape::testing;

// The signal as its stretches of one level: +T high, -T low; stretches at one
// level join, as nothing tells them apart on the line.
std::vector<long long> signal_of(const Bytes& image, const SignalLimits& limits = {}) {
    std::vector<long long> out;
    bool last_high = false;
    play_signal(parse_tzx(image), [&](std::uint64_t duration, bool high) {
        const auto d = static_cast<long long>(duration);
        if (!out.empty() && high == last_high)
            out.back() += high ? d : -d;
        else if (d > 0 || out.empty())
            out.push_back(high ? d : -d);
        else
            return;  // an edge there and back at one instant is no edge
        last_high = high;
    }, limits);
    return out;
}

Bytes zlib_compressed(const Bytes& data) {
    uLongf size = compressBound(data.size());
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), data.size(), 9) != Z_OK) std::abort();
    out.resize(size);
    return out;
}

const Bytes csw_pulses = {2, 1, 0, 3, 0, 0, 0, 5};  // 2, 1, 3 and 5 samples

Bytes loop_start(unsigned n) { return word_block(id::loop_start, n); }
Bytes jump(int offset) { return word_block(id::jump, offset); }
Bytes generalised_pilot(std::uint8_t flag) {
    return generalised({{flag, {100, 200}}}, 2, {{0, 2}}, {}, 0, 0, {});
}

struct SignalCase {
    const char* name;
    std::vector<Bytes> blocks;
    std::vector<long long> expected;
};

class BlockSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(BlockSignal, PlaysItsPulses) {
    EXPECT_EQ(signal_of(tzx(GetParam().blocks)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Signal, BlockSignal, ::testing::Values(
    SignalCase{"tone", {pure_tone(100, 3)}, {100, -100, 100}},
    SignalCase{"tone_of_no_pulses", {pure_tone(100, 0), pure_tone(50, 1)}, {50}},
    SignalCase{"sequence", {pulse_sequence({100, 200, 300})}, {100, -200, 300}},
    SignalCase{"zero_length_pulse_is_two_edges_at_once", {pulse_sequence({100, 0, 100})}, {200}},
    SignalCase{"pure_data_used_bits", {pure_data({0xA0}, 3, 0, 100, 200)},
               {200, -200, 100, -100, 200, -200}},
    SignalCase{"pure_data_no_bits_of_last_byte", {pure_data({0x00, 0xFF}, 0, 0, 100, 200),
                                                  pure_tone(50, 1)},
               {100, -100, 100, -100, 100, -100, 100, -100, 100, -100, 100, -100, 100, -100,
                100, -100, 50}},
    SignalCase{"turbo", {turbo_timed({0x80}, 300, 3, 50, 60, 100, 200, 1)},
               {300, -300, 300, -50, 60, -200, 200}},
    SignalCase{"pause_holds_the_level_after_the_last_pulse",
               {pure_data({0x00}, 1, 2, 100, 200), pure_tone(100, 1)}, {100, -100, 7000, -100}},
    SignalCase{"pause_blocks_are_long_pulses", {pause(1), pause(1), pure_tone(100, 1)},
               {3500, -3500, 100}},
    SignalCase{"stops_play_nothing",
               {pure_tone(100, 1), pause(0), block(id::stop_if_48k, {0, 0, 0, 0}),
                pure_tone(100, 1)},
               {100, -100}},
    SignalCase{"silent_blocks_play_nothing",
               {pure_tone(100, 1), text(id::text_description, "hi"), text(id::group_start, "g"),
                block(id::group_end), pure_tone(100, 1)},
               {100, -100}},
    SignalCase{"set_level_low", {set_level(0), pure_tone(100, 2)}, {-100, 100}},
    SignalCase{"set_level_high_continues_a_high_pulse",
               {pure_tone(100, 1), set_level(1), pure_tone(100, 1)}, {200}},
    SignalCase{"direct_recording", {direct_recording(50, {0xF0, 0x80}, 2), pure_tone(100, 1)},
               {200, -200, 50, -50, 100}},
    SignalCase{"direct_recording_ending_high", {direct_recording(50, {0x0F}), pure_tone(100, 1),
                                                pure_tone(70, 1)},
               {-200, 200, -100, 70}},
    SignalCase{"direct_recording_pause", {direct_recording(50, {0x00}, 8, 1), pure_tone(100, 1)},
               {-400, 3500, -100}},
    SignalCase{"csw_rle", {csw_recording(35000, 1, 4, csw_pulses)}, {200, -100, 300, -500}},
    SignalCase{"csw_z_rle", {csw_recording(35000, 2, 4, zlib_compressed(csw_pulses))},
               {200, -100, 300, -500}},
    SignalCase{"csw_times_from_the_running_total", {csw_recording(44100, 1, 3, {1, 1, 1})},
               {79, -80, 79}},
    SignalCase{"csw_pause", {csw_recording(35000, 1, 1, {1}, 1)}, {100, -3500}},
    SignalCase{"generalised_flag_edge", {pure_tone(50, 1), generalised_pilot(0)},
               {50, -100, 200, -100, 200}},
    SignalCase{"generalised_flag_no_edge", {pure_tone(50, 1), generalised_pilot(1)},
               {150, -300, 200}},
    SignalCase{"generalised_flag_low", {pure_tone(50, 2), generalised_pilot(2)},
               {50, -150, 200, -100, 200}},
    SignalCase{"generalised_flag_high", {pure_tone(50, 1), generalised_pilot(3)},
               {150, -200, 100, -200}},
    SignalCase{"generalised_data_stream",
               {generalised({}, 0, {}, {{0, {100}}, {0, {200}}, {0, {300}}, {0, {400}}}, 1, 4,
                            {0x1B})},
               {100, -200, 300, -400}},
    SignalCase{"generalised_zero_ends_a_symbol",
               {generalised({{0, {100, 0, 300}}}, 3, {{0, 1}}, {}, 0, 0, {}, 1)}, {100, -3500}},
    SignalCase{"loop", {loop_start(3), pure_tone(100, 1), block(id::loop_end), pure_tone(200, 1)},
               {100, -100, 100, -200}},
    SignalCase{"loop_of_zero_plays_once",
               {loop_start(0), pure_tone(100, 1), block(id::loop_end), pure_tone(200, 1)},
               {100, -200}},
    SignalCase{"loop_inside_a_loop_replaces_it",
               {loop_start(2), pure_tone(100, 1), loop_start(2), pure_tone(200, 1),
                block(id::loop_end), block(id::loop_end), pure_tone(300, 1)},
               {100, -200, 200, -300}},
    SignalCase{"jump", {pure_tone(100, 1), jump(2), pure_tone(500, 1), pure_tone(200, 1)},
               {100, -200}},
    SignalCase{"calls_and_returns",
               {call_sequence({3, 5}), pure_tone(900, 1), jump(5), pure_tone(100, 1),
                block(id::return_from_sequence), pure_tone(200, 1),
                block(id::return_from_sequence), pure_tone(300, 1)},
               {100, -200, 900, -300}},
    SignalCase{"return_outside_a_call_plays_on",
               {pure_tone(100, 1), block(id::return_from_sequence), pure_tone(200, 1)},
               {100, -200}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(SignalStandardBlock, PilotLengthFollowsTheFlagByte) {
    const struct {
        Bytes data;
        std::size_t pilots;
    } cases[] = {{{}, 8063}, {{0x00, 1}, 8063}, {{0x7F, 1}, 8063}, {{0x80, 1}, 3223},
                 {{0xFF, 1}, 3223}};
    for (const auto& c : cases) {
        const auto s = signal_of(tzx({standard(c.data, 0)}));
        std::size_t pilots = 0;
        while (pilots < s.size() && std::llabs(s[pilots]) == 2168) ++pilots;
        EXPECT_EQ(pilots, c.pilots);
        ASSERT_EQ(s.size(), pilots + 2 + 16 * c.data.size());
        EXPECT_EQ(s[pilots], -667);  // the pilot count is odd: sync 1 is low
        EXPECT_EQ(s[pilots + 1], 735);
        for (std::size_t i = pilots + 2; i < s.size(); ++i)
            EXPECT_TRUE(std::llabs(s[i]) == 855 || std::llabs(s[i]) == 1710);
    }
}

TEST(SignalStandardBlock, PlaysEachBitAsTwoPulsesThenThePause) {
    const auto s = signal_of(tzx({standard({0x80, 0x01}, 1)}));
    std::vector<long long> expected{-1710, 1710};
    for (int i = 0; i < 14; ++i) expected.insert(expected.end(), {-855, 855});
    expected.insert(expected.end(), {-1710, 1710, -3500});
    ASSERT_GE(s.size(), expected.size());
    EXPECT_EQ(std::vector<long long>(s.end() - expected.size(), s.end()), expected);
}

// Values the format does not allow that a player can still take: each plays
// as the tape with the nearest allowed value.
struct TakenCase {
    const char* name;
    std::vector<Bytes> odd;
    std::vector<Bytes> taken_as;
};

class TakenValue : public ::testing::TestWithParam<TakenCase> {};

TEST_P(TakenValue, PlaysAsTheNearestAllowedValue) {
    EXPECT_EQ(signal_of(tzx(GetParam().odd)), signal_of(tzx(GetParam().taken_as)));
}

INSTANTIATE_TEST_SUITE_P(Signal, TakenValue, ::testing::Values(
    TakenCase{"used_bits_past_the_byte_play_8", {pure_data({0xA5, 0x5A}, 9, 0, 100, 200)},
              {pure_data({0xA5, 0x5A}, 8, 0, 100, 200)}},
    TakenCase{"direct_recording_used_bits_past_the_byte", {direct_recording(79, {0xF0, 0x3C}, 12)},
              {direct_recording(79, {0xF0, 0x3C}, 8)}},
    TakenCase{"level_above_1_is_high", {pure_tone(100, 1), set_level(2), pure_tone(100, 2)},
              {pure_tone(100, 1), set_level(1), pure_tone(100, 2)}},
    TakenCase{"level_block_without_its_level_byte_sets_none",
              {pure_tone(100, 1), long_block(id::set_signal_level, {}), pure_tone(100, 2)},
              {pure_tone(100, 1), pure_tone(100, 2)}},
    TakenCase{"csw_plays_the_pulses_its_data_holds", {csw_recording(35000, 1, 5, csw_pulses)},
              {csw_recording(35000, 1, 4, csw_pulses)}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct RefusedCase {
    const char* name;
    std::vector<Bytes> blocks;
    const char* reason;
};

class RefusedTape : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTape, IsAnErrorNamingTheBlock) {
    try {
        signal_of(tzx(GetParam().blocks), SignalLimits{100000});
        FAIL() << "played";
    } catch (const TapeError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().reason), std::string::npos)
            << error.what();
        EXPECT_EQ(std::string(error.what()).rfind("block ", 0), 0u) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Signal, RefusedTape, ::testing::Values(
    RefusedCase{"jump_to_itself", {pure_tone(100, 1), jump(0)}, "forever"},
    RefusedCase{"jump_back_over_sound", {pure_tone(100, 1), pure_tone(100, 1), jump(-2)},
                "forever"},
    RefusedCase{"jump_back_to_a_loop_start",
                {loop_start(3), pure_tone(100, 1), block(id::loop_end), jump(-3)}, "forever"},
    RefusedCase{"calls_round_through_a_loop",
                {loop_start(2), block(id::return_from_sequence), call_sequence({-2}),
                 block(id::loop_end)},
                "forever"},
    RefusedCase{"jump_off_the_tape", {pure_tone(100, 1), jump(5)}, "outside the tape"},
    RefusedCase{"call_before_the_tape", {call_sequence({-1})}, "outside the tape"},
    RefusedCase{"call_inside_a_call", {call_sequence({1}), call_sequence({1})},
                "inside a called sequence"},
    RefusedCase{"data_symbol_outside_the_table",
                {generalised({}, 0, {}, {{0, {100}}, {0, {200}}, {0, {300}}}, 1, 2, {0x3C})},
                "names symbol 3"},
    RefusedCase{"pilot_symbol_outside_the_table",
                {generalised({{0, {100}}}, 1, {{1, 1}}, {}, 0, 0, {})}, "names symbol 1"},
    RefusedCase{"csw_compression", {csw_recording(44100, 3, 1, {1})}, "compression 3"},
    RefusedCase{"csw_rate_zero", {csw_recording(0, 1, 1, {1})}, "sample rate is 0"},
    RefusedCase{"csw_long_pulse_cut_short", {csw_recording(44100, 1, 1, {0, 1, 2})},
                "inside a long pulse"},
    RefusedCase{"csw_compressed_data_damaged", {csw_recording(44100, 2, 1, {1, 2, 3, 4})},
                "damaged"},
    RefusedCase{"csw_compressed_data_cut_short",
                {csw_recording(44100, 2, 300,
                               [] {
                                   Bytes z = zlib_compressed(Bytes(300, 7));
                                   z.resize(z.size() - 6);
                                   return z;
                               }())},
                "cut short"},
    RefusedCase{"many_symbols_that_play_nothing",  // found by fuzz_signal
                {generalised({}, 0, {}, {{0, {}}}, 0, 0x2F00042E, {})}, "steps to play"},
    RefusedCase{"more_work_than_the_limit", {pure_tone(1, 65535), pure_tone(1, 65535)},
                "steps to play"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace tape
