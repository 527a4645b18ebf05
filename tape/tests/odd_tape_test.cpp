// Tapes that break a rule of the format with their data intact: the reader
// reads them with a warning, and all three tools write what Debian's tools
// write for them, or what they write for the same tape without the oddity.
// Sound tapes give no warning, and the tapes still refused write nothing.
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
namespace {

namespace fs = std::filesystem;

const Bytes H = standard(rom_header(3, "code", 3));
const Bytes D = standard(data_with_checksum(0xFF, {1, 2, 3}));
const Bytes code = data_with_checksum(0xFF, {7, 8, 9});

// As libspectrum (tapeconv, Fuse) writes a select block: its length field 3
// larger than its entries need.
const Bytes libspectrum_select =
    block(id::select, concat({le16_of(11), {1}, le16_of(1), {4}, text_bytes("Load")}));

// A select of one entry whose length field says `length`, then `after`.
Bytes select_saying(unsigned length, const Bytes& after = {}) {
    return block(id::select, concat({le16_of(length), {1}, le16_of(1), {4}, text_bytes("Load"), after}));
}

// The shape of a published test tape: the count byte left out of the length.
Bytes archive_info_saying(unsigned length) {
    return block(id::archive_info,
                 concat({le16_of(length), {2, 0x00, 5}, text_bytes("Title"), {0x03, 4}, text_bytes("1984")}));
}

struct OddTape {
    const char* name;
    Bytes image;
    Bytes sound;                        // the same tape without the oddity
    std::vector<Bytes> blocks;          // as read
    Bytes tail;
    std::vector<std::string> warnings;  // as read, in order
};
void PrintTo(const OddTape& c, std::ostream* out) { *out << c.name; }

Bytes with_tail(const std::vector<Bytes>& blocks, const Bytes& tail) {
    return concat({tzx(blocks), tail});
}

const std::string after_h = " at offset 0x22: ";  // the second block, after H
const std::string after_hd = "at offset 0x2C, after the last block: ";

std::vector<OddTape> odd_tapes() {
    const Bytes cut_d(D.begin(), D.end() - 2);
    const Bytes stop_48k_saying_3 = block(id::stop_if_48k, le32_of(3));
    const Bytes level_saying_2 = block(id::set_signal_level, concat({le32_of(2), {1, 0}}));
    const Bytes bytes_after_entries = select_saying(10, {0xFF, 0xFF});
    const Bytes csw = csw_recording(44100, 1, 5, {20, 30, 40, 50});
    const Bytes unknown = long_block(0x77, {1, 2, 3});
    return {
        {"libspectrum_select_then_a_pause", tzx({libspectrum_select, pause(1000), H, D}),
         tzx({select({{1, "Load"}}), pause(1000), H, D}), {libspectrum_select, pause(1000), H, D}, {},
         {"block 1 (ID 0x28, select) at offset 0xA: its length field says 11 where its entries "
          "need 8; read to the end of its entries"}},
        {"libspectrum_select_last", tzx({H, D, libspectrum_select}), tzx({H, D, select({{1, "Load"}})}),
         {H, D, libspectrum_select}, {},
         {"block 3 (ID 0x28, select) at offset 0x2C: its length field says 11 where its entries "
          "need 8; read to the end of its entries"}},
        {"select_one_short", tzx({select_saying(7), H, D}), tzx({select_saying(8), H, D}),
         {select_saying(7), H, D}, {},
         {"block 1 (ID 0x28, select) at offset 0xA: its length field says 7 where its entries "
          "need 8; read to the end of its entries"}},
        {"select_with_bytes_after_its_entries", tzx({bytes_after_entries, H, D}),
         tzx({select_saying(8), H, D}), {bytes_after_entries, H, D}, {},
         {"block 1 (ID 0x28, select) at offset 0xA: its length field says 10 where its entries "
          "need 8; read to the end its length field gives"}},
        {"archive_info_one_short", tzx({archive_info_saying(13), H, D}),
         tzx({archive_info_saying(14), H, D}), {archive_info_saying(13), H, D}, {},
         {"block 1 (ID 0x32, archive info) at offset 0xA: its length field says 13 where its "
          "entries need 14; read to the end of its entries"}},
        {"stop_if_48k_length_not_0", tzx({H, stop_48k_saying_3, D}),
         tzx({H, long_block(id::stop_if_48k, {}), D}), {H, stop_48k_saying_3, D}, {},
         {"block 2 (ID 0x2A, stop the tape if in 48K mode)" + after_h +
          "its length field says 3 where its fixed size is 0; read to the end of its fixed size"}},
        {"signal_level_length_2", tzx({H, level_saying_2, D}), tzx({H, set_level(1), D}),
         {H, level_saying_2, D}, {},
         {"block 2 (ID 0x2B, set signal level)" + after_h +
          "its length field says 2 where its fixed size is 1; read to the end its length field gives"}},
        {"used_bits_above_8", tzx({turbo(code, 9), pure_data(code, 12), direct_recording(79, {0xF0}, 10)}),
         tzx({turbo(code, 8), pure_data(code, 8), direct_recording(79, {0xF0}, 8)}),
         {turbo(code, 9), pure_data(code, 12), direct_recording(79, {0xF0}, 10)}, {},
         {"block 1 (ID 0x11, turbo speed data) at offset 0xA: it uses 9 bits of its last byte, "
          "which has 8; played as 8",
          "block 2 (ID 0x14, pure data) at offset 0x22: it uses 12 bits of its last byte, which "
          "has 8; played as 8",
          "block 3 (ID 0x15, direct recording) at offset 0x32: it uses 10 bits of its last byte, "
          "which has 8; played as 8"}},
        {"signal_level_2", tzx({H, set_level(2), D}), tzx({H, set_level(1), D}), {H, set_level(2), D}, {},
         {"block 2 (ID 0x2B, set signal level)" + after_h +
          "its level 2 is neither 0 (low) nor 1 (high); played as high"}},
        {"csw_pulse_count", tzx({H, csw, D}), tzx({H, csw_recording(44100, 1, 4, {20, 30, 40, 50}), D}),
         {H, csw, D}, {},
         {"block 2 (ID 0x18, CSW recording)" + after_h +
          "its header says 5 pulses where its data holds 4; those are played"}},
        {"zero_padding", with_tail({H, D}, Bytes(10, 0x00)), tzx({H, D}), {H, D}, Bytes(10, 0x00),
         {after_hd + "10 bytes of padding (all 0x00) ignored"}},
        {"padding_of_0x1a", with_tail({H, D}, Bytes(7, 0x1A)), tzx({H, D}), {H, D}, Bytes(7, 0x1A),
         {after_hd + "7 bytes of padding (all 0x1A) ignored"}},
        {"fewer_than_5_stray_bytes", with_tail({H, D}, {0x0D, 0x0A}), tzx({H, D}), {H, D}, {0x0D, 0x0A},
         {after_hd + "2 bytes that make no block, ignored"}},
        {"last_block_cut_short", with_tail({H, D, H}, cut_d), tzx({H, D, H}), {H, D, H}, cut_d,
         {"block 4 (ID 0x10, standard speed data) at offset 0x44: cut short by the end of the "
          "file, 2 of its 10 bytes missing; left out, the blocks before it kept"}},
        {"last_block_cut_inside_its_fields", with_tail({H, D}, {0x10, 0xE8}), tzx({H, D}), {H, D},
         {0x10, 0xE8},
         {"block 3 (ID 0x10, standard speed data) at offset 0x2C: cut short by the end of the "
          "file, inside its fields, 2 bytes into it; left out, the blocks before it kept"}},
        {"unknown_block", tzx({H, unknown, D}), tzx({H, D}), {H, unknown, D}, {},
         {"block 2 (ID 0x77, unknown block)" + after_h +
          "skipped: the format lists no block of this ID (8 bytes)"}},
    };
}

// Tapes that follow the rules: no warning from the reader or any tool.
std::vector<Bytes> sound_tapes() {
    std::vector<Bytes> tapes;
    for (const OddTape& odd : odd_tapes()) tapes.push_back(odd.sound);
    tapes.push_back(tzx({block(id::select, le16_of(0)), H, D}));        // an empty select
    tapes.push_back(tzx({block(id::archive_info, le16_of(0)), H, D}));  // an empty archive info
    tapes.push_back(tzx({H, D, pause(0)}));                              // ends with zero bytes
    tapes.push_back(tzx({H, D, block(id::glue, concat({text_bytes("XTape!"), {0x1A, 1, 20}})), H, D}));
    return tapes;
}

class Odd : public ScratchTest {
protected:
    inline static const std::regex left_out_warning{"tzxtap: [^\n]*: left out: [^\n]*\n"};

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
        // tzxtap's own warnings for the blocks a TAP cannot hold are no oddity of the tape.
        if (warnings.empty()) {
            EXPECT_EQ(std::regex_replace(result.err, left_out_warning, "").find("warning"),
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

// The seconds of a WAV at `rate`; for ours, without the lead-in and the sample
// that shows the last edge, which tape2wav's WAV does not have.
double seconds_of_signal(const Bytes& wav, bool ours) {
    const std::uint64_t added = ours ? nearest_sample(wav_lead_in, rate) + 1 : 0;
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
    if (!rewritten) GTEST_SKIP() << "tapeconv is not installed";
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

// Refused still: by the reader, so by all three tools; or by the player
// only. A refusing tool exits 1 and writes nothing.
struct RefusedTape {
    const char* name;
    Bytes image;
    bool by_the_reader;
    std::string error;  // a part of the message
};
void PrintTo(const RefusedTape& c, std::ostream* out) { *out << c.name; }

std::vector<RefusedTape> refused_tapes() {
    Bytes version_2 = tzx({H, D});
    version_2[8] = 2;
    return {
        {"major_version_2", version_2, true, "unsupported TZX version 2.20"},
        {"unknown_block_past_the_end", tzx({H, D, block(0x77, concat({le32_of(0xFFFF), {1, 2, 3}}))}), true,
         "block 3 (ID 0x77, unknown block) at offset 0x2C: runs past the end of the file"},
        {"select_where_neither_end_reads",
         tzx({libspectrum_select, block(0x77, concat({le32_of(0xFFFFFFFF), {1, 2, 3, 4, 5, 6}}))}), true,
         "block 2 (ID 0x77, unknown block) at offset 0x15: runs past the end of the file"},
        {"jump_to_itself", tzx({H, D, word_block(id::jump, 0)}), false, "forever"},
        {"generalised_symbol_outside_its_table",
         tzx({H, generalised({}, 0, {}, {{0, {100}}, {0, {200}}, {0, {300}}}, 1, 2, {0x3C})}), false,
         "names symbol 3"},
    };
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

// With HAVRELIN_WRITE_SEEDS=FOLDER, writes the tapes of these tables into
// FOLDER as seeds for the reader's fuzz target (tape/fuzz/corpus/reader).
TEST(OddSeeds, WrittenOnRequest) {
    const char* seeds = std::getenv("HAVRELIN_WRITE_SEEDS");
    if (!seeds) GTEST_SKIP() << "HAVRELIN_WRITE_SEEDS is not set";
    fs::create_directories(seeds);
    for (const OddTape& odd : odd_tapes()) write_bytes(fs::path(seeds) / (std::string(odd.name) + ".tzx"), odd.image);
    for (const RefusedTape& refused : refused_tapes())
        write_bytes(fs::path(seeds) / (std::string(refused.name) + ".tzx"), refused.image);
}

}  // namespace
}  // namespace tape::testing
