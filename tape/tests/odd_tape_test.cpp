// Tapes that break a rule of the format with their data intact: the reader
// reads them with a warning, and all three tools write what Debian's tools
// write for them, or what they write for the same tape without the oddity.
// Sound tapes give no warning, and the tapes still refused write nothing.
#include "odd_tapes.h"
#include "tool_runner.h"
#include "tzx_builder.h"
#include "wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>

#ifndef TZXPLAY_PATH
#error "TZXPLAY_PATH must name the built tzxplay"
#endif

namespace tape::testing {

// Found by gtest beside the cases' types, to name each row by its case.
void PrintTo(const OddTape& c, std::ostream* out) { *out << c.name; }
void PrintTo(const RefusedTape& c, std::ostream* out) { *out << c.name; }

namespace {

namespace fs = std::filesystem;


class Odd : public ScratchTest {
protected:
    inline static const std::regex tzxtap_warning{
        "tzxtap: [^\n]*(: left out: | read by the tape's own loader )[^\n]*\n"};

    ToolResult run(const std::string& program, const std::vector<std::string>& arguments) {
        return run_tool(program, arguments, folder);
    }

    // The run of `program` on `tape`, its warnings checked; the output it
    // wrote, read back.
    Bytes output_of(const std::string& program, const std::string& tool, const Bytes& tape,
                    std::vector<std::string> arguments, const std::string& output,
                    const std::vector<std::string>& warnings) {
        write_bytes(folder / "in.tzx", tape);
        arguments.push_back("in.tzx");
        const ToolResult result = run(program, arguments);
        EXPECT_EQ(result.exit_code, 0) << tool << ": " << result.err;
        std::string said;
        for (const std::string& warning : warnings) said += tool + ": in.tzx: warning: " + warning + "\n";
        EXPECT_EQ(result.err.substr(0, said.size()), said) << tool;
        // tzxtap's own warnings, for the blocks a TAP cannot hold or will not
        // load, are no oddity of the tape.
        if (warnings.empty()) {
            EXPECT_EQ(std::regex_replace(result.err, tzxtap_warning, "").find("warning"),
                      std::string::npos)
                << result.err;
        }
        return !output.empty() && fs::exists(folder / output) ? read_file(folder / output) : Bytes{};
    }

    // What a peer writes for `tape`, or nothing when it does not read it.
    std::optional<Bytes> peer_output(const std::string& peer, std::vector<std::string> arguments,
                                     const Bytes& tape, const std::string& output) {
        const auto program = on_search_path(peer);
        if (!program) return std::nullopt;
        write_bytes(folder / "peer.tzx", tape);
        fs::remove(folder / output);
        arguments.insert(arguments.end(), {"peer.tzx", output});
        if (run(*program, arguments).exit_code != 0) return std::nullopt;
        return read_file(folder / output);
    }
};

constexpr unsigned rate = 8071;

// The seconds of a WAV at `rate`; for ours, without the lead-in and the
// ending after the last edge, which tape2wav's WAV does not have.
double seconds_of_signal(const Bytes& wav, bool ours) {
    const std::uint64_t added = ours ? lead_in_samples(rate) + ending_samples(rate) : 0;
    return static_cast<double>(wav.size() - 44 - added) / rate;
}

class OddRead : public Odd, public ::testing::WithParamInterface<OddTape> {};

TEST_P(OddRead, AllThreeToolsReadItWithAWarning) {
    const OddTape& odd = GetParam();
    const Tape tape = parse_tzx(odd.image);
    std::vector<Bytes> blocks;
    for (const Block& b : tape.blocks) blocks.push_back(b.bytes);
    EXPECT_EQ(blocks, odd.blocks);
    EXPECT_EQ(tape.tail, odd.tail);
    EXPECT_EQ(tape.warnings, odd.warnings);

    // tzxsplit: the chunks join back into the tape byte for byte.
    output_of(TZXSPLIT_PATH, "tzxsplit", odd.image, {"-d", "chunks"}, "", odd.warnings);
    Bytes joined = tzx({});
    for (const std::string& name : names_in(folder / "chunks")) {
        const Bytes chunk = read_file(folder / "chunks" / name);
        joined.insert(joined.end(), chunk.begin() + 10, chunk.end());
    }
    EXPECT_EQ(joined, odd.image);

    // tzxtap: tapeconv's TAP where tapeconv converts the tape, else ours of
    // the sound tape.
    const Bytes tap = output_of(TZXTAP_PATH, "tzxtap", odd.image, {"-o", "ours.tap"}, "ours.tap", odd.warnings);
    const auto peer_tap = peer_output("tapeconv", {}, odd.image, "peer.tap");
    EXPECT_EQ(tap, peer_tap ? *peer_tap
                            : output_of(TZXTAP_PATH, "tzxtap", odd.sound, {"-o", "ours.tap"}, "ours.tap", {}))
        << (peer_tap ? "against tapeconv" : "against the sound tape");

    // tzxplay: as long as tape2wav's WAV where tape2wav plays the tape (its
    // rounding of each pulse makes it up to a few tenths of a percent
    // longer), else as long as ours of the sound tape. At 8071 Hz a ROM pilot
    // pulse is a hair under 5 samples, which keeps that rounding small.
    const std::vector<std::string> play{"-r", std::to_string(rate), "-o", "ours.wav"};
    const Bytes wav = output_of(TZXPLAY_PATH, "tzxplay", odd.image, play, "ours.wav", odd.warnings);
    if (const auto peer_wav = peer_output("tape2wav", {"-r", std::to_string(rate)}, odd.image, "peer.wav")) {
        const double ours = seconds_of_signal(wav, true), theirs = seconds_of_signal(*peer_wav, false);
        EXPECT_LE(std::abs(ours - theirs), theirs / 100) << ours << " s against tape2wav's " << theirs;
    } else {
        EXPECT_EQ(wav.size(), output_of(TZXPLAY_PATH, "tzxplay", odd.sound, play, "ours.wav", {}).size());
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, OddRead, ::testing::ValuesIn(odd_tapes()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Odd, SoundTapesGiveNoWarning) {
    for (const Bytes& image : sound_tapes()) {
        EXPECT_EQ(parse_tzx(image).warnings, std::vector<std::string>{});
        output_of(TZXSPLIT_PATH, "tzxsplit", image, {"-d", "chunks"}, "", {});
        output_of(TZXTAP_PATH, "tzxtap", image, {"-o", "ours.tap"}, "ours.tap", {});
        output_of(TZXPLAY_PATH, "tzxplay", image, {"-r", "8000", "-o", "ours.wav"}, "ours.wav", {});
    }
}

// A well-formed tape with a select block, rewritten by tapeconv (whose select
// length is 3 too large), reads into the same blocks: only the select's
// length field differs, and the tools cut and convert it alike.
TEST_F(Odd, TapeconvRewriteOfASelectReadsIntoTheSameBlocks) {
    const Bytes original = tzx({select({{1, "Load"}, {3, "Skip"}}), H, D, H, D});
    const auto rewritten = peer_output("tapeconv", {}, original, "peer-out.tzx");
    if (!rewritten) GTEST_SKIP() << why_no_peer("tapeconv");
    const Tape ours = parse_tzx(original), theirs = parse_tzx(*rewritten);
    ASSERT_EQ(theirs.blocks.size(), ours.blocks.size());
    for (std::size_t i = 0; i < ours.blocks.size(); ++i) {
        Bytes expected = ours.blocks[i].bytes;
        if (expected[0] == id::select) expected[1] += 3;
        EXPECT_EQ(theirs.blocks[i].bytes, expected) << "block " << i + 1;
    }
    ASSERT_EQ(theirs.warnings.size(), 1u);
    EXPECT_NE(theirs.warnings[0].find("its length field says 18 where its entries need 15"),
              std::string::npos);

    const std::vector<std::string> warned = theirs.warnings;
    output_of(TZXSPLIT_PATH, "tzxsplit", original, {"-d", "ours"}, "", {});
    output_of(TZXSPLIT_PATH, "tzxsplit", *rewritten, {"-d", "theirs"}, "", warned);
    EXPECT_EQ(names_in(folder / "theirs"), names_in(folder / "ours"));
    EXPECT_EQ(output_of(TZXTAP_PATH, "tzxtap", *rewritten, {"-o", "theirs.tap"}, "theirs.tap", warned),
              output_of(TZXTAP_PATH, "tzxtap", original, {"-o", "ours.tap"}, "ours.tap", {}));
}


class Refused : public Odd, public ::testing::WithParamInterface<RefusedTape> {};

TEST_P(Refused, ExitsOneAndWritesNothing) {
    const RefusedTape& refused = GetParam();
    write_bytes(folder / "in.tzx", refused.image);
    struct Run {
        std::string program, tool;
        std::vector<std::string> arguments;
        bool refuses;
    };
    const Run runs[] = {
        {TZXSPLIT_PATH, "tzxsplit", {"-d", "chunks", "in.tzx"}, refused.by_the_reader},
        {TZXTAP_PATH, "tzxtap", {"-o", "out.tap", "in.tzx"}, refused.by_the_reader},
        {TZXPLAY_PATH, "tzxplay", {"-r", "8000", "-o", "out.wav", "in.tzx"}, true},
    };
    for (const Run& r : runs) {
        const ToolResult result = run(r.program, r.arguments);
        if (!r.refuses) {
            EXPECT_EQ(result.exit_code, 0) << r.tool << ": " << result.err;
            continue;
        }
        EXPECT_EQ(result.exit_code, 1) << r.tool;
        EXPECT_EQ(result.err.rfind(r.tool + ": in.tzx: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(refused.error), std::string::npos) << result.err;
    }
    std::vector<std::string> expected{"in.tzx"};
    if (!refused.by_the_reader) expected = {"chunks", "in.tzx", "out.tap"};
    EXPECT_EQ(names_in(folder), expected);
}

INSTANTIATE_TEST_SUITE_P(Reader, Refused, ::testing::ValuesIn(refused_tapes()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tape::testing
