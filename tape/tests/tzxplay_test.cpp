// tzxplay end to end: its WAV against Debian's tape2wav, read back by
// audio2tape, and its failures.
#include "tool_runner.h"
#include "tzx_builder.h"
#include "wav.h"
#include "wav_reading.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace tape {
namespace {

using namespace tape::testing;
namespace fs = std::filesystem;

// How our edges must agree with tape2wav's: at the same samples, or, where its
// rounding of each pulse lets its edges drift from their exact times (pulses
// that are no whole number of samples), with each pulse the same length.
enum class Agreement { positions, pulse_lengths };

void expect_same_edges(std::vector<long long> ours, std::vector<long long> theirs,
                       Agreement agreement) {
    ASSERT_EQ(ours.size(), theirs.size());
    if (agreement == Agreement::pulse_lengths) {
        for (auto* list : {&ours, &theirs})
            for (std::size_t i = list->size(); i-- > 1;) (*list)[i] -= (*list)[i - 1];
    }
    for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_LE(std::llabs(ours[i] - theirs[i]), 1) << "edge " << i + 1 << " of " << ours.size();
}

class Tzxplay : public ScratchTest {
protected:
    ToolResult play(const std::vector<std::string>& arguments) {
        return run_tool(TZXPLAY_PATH, arguments, folder);
    }

    // Our WAV of `ours` and tape2wav's of `theirs`, at `rate`.
    void compare_with_tape2wav(const Bytes& ours, const Bytes& theirs, unsigned rate,
                               Agreement agreement) {
        const auto tape2wav = on_search_path("tape2wav");
        if (!tape2wav) GTEST_SKIP() << why_no_peer("tape2wav");
        write_bytes(folder / "ours.tzx", ours);
        write_bytes(folder / "theirs.tzx", theirs);
        const std::string r = std::to_string(rate);
        ASSERT_EQ(play({"-r", r, "-o", "ours.wav", "ours.tzx"}).exit_code, 0);
        ASSERT_EQ(run_tool(*tape2wav, {"-r", r, "theirs.tzx", "theirs.wav"}, folder).exit_code, 0);
        // Our lead-in, and our ending from the edge that ends the tape:
        // tape2wav's WAV has neither.
        const Bytes all = wav_samples(folder / "ours.wav");
        ASSERT_GT(all.size(), lead_in_samples(rate) + ending_samples(rate));
        const Bytes our_samples(all.begin() + static_cast<long>(lead_in_samples(rate)),
                                all.end() - static_cast<long>(ending_samples(rate)));
        expect_same_edges(edges(our_samples), edges(wav_samples(folder / "theirs.wav")), agreement);
    }
};

// Every kind of block tape2wav plays alike, timed in whole samples at 35000 Hz
// (100 T-states each) so that its rounding cannot move an edge.
TEST_F(Tzxplay, AgreesWithTape2wavOnEveryBlockKindItPlays) {
    const Bytes tape = tzx({
        turbo_timed({0xA5, 0x3C}, 2100, 51, 700, 800, 900, 1800, 6, 3),
        pure_tone(300, 7),
        pulse_sequence({500, 1200, 300}),
        pure_data({0x96}, 8, 2, 400, 800),
        direct_recording(100, {0xF0, 0x33}, 8, 1),
        set_level(0),
        pure_tone(200, 3),
        set_level(1),
        pure_tone(200, 2),
        generalised({{0, {300, 600}}, {2, {500}}, {3, {700, 100}}}, 2, {{0, 3}, {1, 1}, {2, 2}},
                    {{0, {200, 200}}, {3, {400, 400}}}, 2, 12, {0x5B, 0x70}, 1),
        word_block(id::loop_start, 3),
        pure_tone(600, 1),
        block(id::loop_end),
        word_block(id::jump, 2),
        pure_tone(5000, 9),
        pause(4),
        pure_tone(100, 1),
    });
    compare_with_tape2wav(tape, tape, 35000, Agreement::positions);
}

// ROM timings are no whole number of samples, and tape2wav rounds each pulse
// up without carrying the remainder, so its edges drift: the pulses must agree.
// At 43750 Hz a sample is a whole 80 T-states, which tape2wav's clock needs.
TEST_F(Tzxplay, AgreesWithTape2wavOnStandardBlocks) {
    const Bytes code(700, 0x5A);
    const Bytes tape = tzx({standard(rom_header(3, "code", code.size())),
                            standard(data_with_checksum(0xFF, code), 500),
                            standard(rom_header(0, "prog", 1)), standard({0xFF, 0x00, 0xFF}, 0),
                            turbo(data_with_checksum(0xFF, {1, 2, 3}), 5, 100)});
    compare_with_tape2wav(tape, tape, 43750, Agreement::pulse_lengths);
}

TEST_F(Tzxplay, AgreesWithTape2wavOnAProgramMadeByZmakebasAndTapeconv) {
    const auto zmakebas = on_search_path("zmakebas"), tapeconv = on_search_path("tapeconv");
    if (!zmakebas || !tapeconv) GTEST_SKIP() << why_no_peer(zmakebas ? "tapeconv" : "zmakebas");
    std::ofstream(folder / "prog.bas") << "10 PRINT \"HELLO\"\n20 GO TO 10\n";
    ASSERT_EQ(run_tool(*zmakebas, {"-a", "10", "-n", "hello", "-o", "prog.tap", "prog.bas"}, folder)
                  .exit_code, 0);
    ASSERT_EQ(run_tool(*tapeconv, {"prog.tap", "prog.tzx"}, folder).exit_code, 0);
    const Bytes tape = read_file(folder / "prog.tzx");
    compare_with_tape2wav(tape, tape, 43750, Agreement::pulse_lengths);
}

// tape2wav refuses CSW recordings: it plays the same pulses spelled out.
// (signal_test shows that Z-RLE data plays as its RLE does.)
TEST_F(Tzxplay, PlaysCswRecordingsAsTape2wavPlaysTheirPulses) {
    const std::vector<unsigned> samples{3, 5, 2, 7, 1, 4, 300, 9, 6};
    Bytes rle;
    std::vector<unsigned> tstates;
    for (unsigned s : samples) {
        if (s < 256) {
            rle.push_back(static_cast<std::uint8_t>(s));
        } else {
            rle.insert(rle.end(), {0, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8), 0, 0});
        }
        tstates.push_back(s * 100);  // 35000 samples a second: 100 T-states each
    }
    compare_with_tape2wav(
        tzx({pure_tone(200, 3), csw_recording(35000, 1, samples.size(), rle, 2), pure_tone(300, 2)}),
        tzx({pure_tone(200, 3), pulse_sequence(tstates), pause(2), pure_tone(300, 2)}), 35000,
        Agreement::positions);
}

// tape2wav refuses call sequences: it plays the blocks in the order called.
TEST_F(Tzxplay, PlaysCallSequencesAsTape2wavPlaysTheBlocksInOrder) {
    const Bytes a = pure_tone(300, 3), b = pulse_sequence({500, 700}), c = pure_tone(900, 2);
    const Bytes ret = block(id::return_from_sequence);
    compare_with_tape2wav(
        tzx({c, call_sequence({2, 4, 2}), word_block(id::jump, 6), a, ret, b, pause(1), ret, c}),
        tzx({c, a, b, pause(1), a, c}), 35000, Agreement::positions);
}

TEST_F(Tzxplay, Audio2tapeReadsTheDemoTapeBackIntoItsDataBlocks) {
    const auto audio2tape = on_search_path("audio2tape");
    if (!audio2tape) GTEST_SKIP() << why_no_peer("audio2tape");
    ASSERT_EQ(play({"-o", "demo.wav", DEMO_TAPE}).exit_code, 0);
    ASSERT_EQ(run_tool(*audio2tape, {"demo.wav", "back.tzx"}, folder).exit_code, 0);
    const auto data_blocks = [](const Tape& tape) {
        std::vector<Bytes> out;
        for (const Block& block : tape.blocks) {
            const ByteView b = block.body();
            if (block.id == id::standard_data) out.emplace_back(b.begin() + 4, b.end());
            if (block.id == id::turbo_data) out.emplace_back(b.begin() + 18, b.end());
            if (block.id == id::pure_data) out.emplace_back(b.begin() + 10, b.end());
        }
        return out;
    };
    const auto expected = data_blocks(read_tzx_file(DEMO_TAPE));
    EXPECT_EQ(expected.size(), 6u);
    EXPECT_EQ(data_blocks(read_tzx_file(folder / "back.tzx")), expected);
}

TEST_F(Tzxplay, WritesFilesWhoseNamesLookLikeOptions) {
    write_bytes(folder / "-a tape.tzx", tzx({pure_tone(3500, 4)}));
    const ToolResult result = play({"-r", "8000", "-o", "-out put.wav", "--", "-a tape.tzx"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(wav_samples(folder / "-out put.wav").size(), 800u + 32u + ending_samples(8000));
}

struct Failure {
    const char* name;
    std::function<Bytes()> tape;
    const char* output;  // relative to the scratch folder
    std::vector<const char*> said;
};

class TzxplayFailure : public Tzxplay, public ::testing::WithParamInterface<Failure> {};

TEST_P(TzxplayFailure, ExitsOneAndLeavesTheOutputAlone) {
    write_bytes(folder / "in.tzx", GetParam().tape());
    std::ofstream(folder / "blocker") << "a file where a folder should be";
    std::ofstream(folder / "old.wav") << "old";
    const ToolResult result = play({"-o", GetParam().output, "in.tzx"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("tzxplay: ", 0), 0u) << result.err;
    for (const char* words : GetParam().said)
        EXPECT_NE(result.err.find(words), std::string::npos) << result.err;
    EXPECT_EQ(file_text(folder / "old.wav"), "old");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"blocker", "in.tzx", "old.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Tzxplay, TzxplayFailure, ::testing::Values(
    Failure{"endless_jump_loop",
            [] { return tzx({pure_tone(3500, 2), word_block(id::jump, -1)}); }, "old.wav",
            {"in.tzx: block ", "forever"}},
    Failure{"unknown_block_past_the_end",  // a tape cut short plays its whole blocks
            [] { return tzx({pure_tone(3500, 2), block(0x77, {0xFF, 0xFF, 0, 0, 1, 2})}); },
            "old.wav", {"in.tzx: block 2 ", "runs past the end"}},
    Failure{"unwritable_output_folder", [] { return tzx({pure_tone(3500, 2)}); },
            "blocker/new.wav", {"blocker/new.wav: cannot create"}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// Ended by a signal halfway through its WAV (as when the window that runs it
// closes), tzxplay leaves no partial file behind.
TEST_F(Tzxplay, StoppedHalfwayLeavesNoPartialFile) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no signal to end a process with; its Ctrl-C comes through the "
                    "console, which a test under wine has none of";
#else
    std::vector<Bytes> blocks;
    for (int minute = 0; minute < 300; ++minute) {
        blocks.push_back(pure_tone(3500, 1));
        blocks.push_back(pause(60000));
    }
    write_bytes(folder / "long.tzx", tzx(blocks));
    std::vector<std::string> words{TZXPLAY_PATH, "-r", "8000", "-o", folder / "long.wav",
                                   folder / "long.tzx"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

    // Wait for the temporary WAV to appear, then stop the tool.
    bool writing = false;
    for (int tries = 0; tries < 10000 && !writing; ++tries) {
        for (const std::string& name : names_in(folder)) writing |= name.rfind(".long.wav.", 0) == 0;
        if (!writing) usleep(1000);
    }
    ASSERT_TRUE(writing);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"long.tzx"});
#endif
}

// A WAV to standard output, for a pipe into aplay or sox: its header's sizes
// are known before the first sample, so it is the file's bytes exactly.
TEST_F(Tzxplay, WritesTheSameWavToStandardOutputAsToAFile) {
    write_bytes(folder / "in.tzx", read_file(DEMO_TAPE));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"-r", "22050", "--invert"}}) {
        std::vector<std::string> to_file = options, to_output = options;
        to_file.insert(to_file.end(), {"-o", "file.wav", "in.tzx"});
        to_output.insert(to_output.end(), {"-o", "-", "in.tzx"});
        ASSERT_EQ(play(to_file).exit_code, 0);
        const ToolResult result = play(to_output);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out == file_text(folder / "file.wav")) << options.size();
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"file.wav", "in.tzx"}));
        fs::remove(folder / "file.wav");
    }
}

TEST_F(Tzxplay, BadUsageExitsTwo) {
    write_bytes(folder / "in.tzx", tzx({pure_tone(3500, 2)}));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-o", "x.wav"}, {"-r", "7999", "-o", "x.wav", "in.tzx"},
          {"-r", "192001", "-o", "x.wav", "in.tzx"}, {"-r", "44k", "-o", "x.wav", "in.tzx"},
          {"-o", "x.wav", "in.tzx", "in.tzx"}, {"--from", "1", "-o", "x.wav", "in.tzx"},
          {"--no-stop", "-o", "x.wav", "in.tzx"}, {"--from", "0", "in.tzx"},
          {"--from", "2", "in.tzx"}, {"--from", "one", "in.tzx"}}) {
        EXPECT_EQ(play(arguments).exit_code, 2) << arguments.size();
        EXPECT_FALSE(fs::exists(folder / "x.wav"));
    }
}

// An archive info block of `entries`: text IDs and their texts.
Bytes archive_info(const std::vector<std::pair<std::uint8_t, std::string>>& entries) {
    Bytes rest{static_cast<std::uint8_t>(entries.size())};
    for (const auto& [text_id, text] : entries) {
        rest.push_back(text_id);
        rest.push_back(static_cast<std::uint8_t>(text.size()));
        rest.insert(rest.end(), text.begin(), text.end());
    }
    return block(id::archive_info, concat({le16_of(static_cast<unsigned>(rest.size())), rest}));
}

// The listing: what a header announces, the text of the blocks that hold
// text (the archive's title), and the stops, which last no time but stop.
TEST_F(Tzxplay, ListsHeadersTextsAndStops) {
    write_bytes(folder / "in.tzx",
                tzx({archive_info({{0x01, "Somebody"}, {0x00, "Manic Miner\rside A"}}),
                     text(id::text_description, "Loader"), text(id::group_start, "Level 1"),
                     standard(rom_header(0, "manic", 2), 0), standard(data_with_checksum(0xFF, {1, 2}), 0),
                     pause(0), message("Press a key\x01"), standard(rom_header(3, "screen", 2), 0),
                     standard(rom_header(1, "table", 2), 0), standard(rom_header(2, "names", 2), 0),
                     long_block(id::stop_if_48k, {}), text(id::text_description, ""),
                     archive_info({{0x02, "no title"}})}));
    const ToolResult listed = play({"--list", "in.tzx"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out,
              " 1  archive info  \"Manic Miner side A\"  at 0:00.000  lasts 0:00.000\n"
              " 2  text description  \"Loader\"  at 0:00.000  lasts 0:00.000\n"
              " 3  group start  \"Level 1\"  at 0:00.000  lasts 0:00.000\n"
              " 4  standard speed data  Program: \"manic\"  at 0:00.000  lasts 0:05.085\n"
              " 5  standard speed data  \"manic\"  at 0:05.085  lasts 0:02.020\n"
              " 6  pause  at 0:07.105  stops the tape\n"
              " 7  message  \"Press a key?\"  at 0:07.105  lasts 0:00.000\n"
              " 8  standard speed data  Bytes: \"screen\"  at 0:07.105  lasts 0:05.088\n"
              " 9  standard speed data  Number array: \"table\"  at 0:12.193  lasts 0:05.085\n"
              "10  standard speed data  Character array: \"names\"  at 0:17.277  lasts 0:05.086\n"
              "11  stop the tape if in 48K mode  at 0:22.363  stops the tape\n"
              "12  text description  at 0:22.363  lasts 0:00.000\n"
              "13  archive info  at 0:22.363  lasts 0:00.000\n");
}

}  // namespace
}  // namespace tape
