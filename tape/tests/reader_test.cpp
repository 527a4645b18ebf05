// The TZX reader: each block kind's length rule, and the errors for tapes
// that cannot be read, from the reader and from both tools. Tapes that break
// a rule and are read with a warning are in odd_tape_test.
#include "format_images.h"
#include "tool_runner.h"
#include "tzx_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#ifndef TZXSPLIT_PATH
#error "TZXSPLIT_PATH must name the built tzxsplit"
#endif
#ifndef TZXTAP_PATH
#error "TZXTAP_PATH must name the built tzxtap"
#endif

namespace tape::testing {
namespace {

// Generalised data with no pilot and 8 data bits of two symbols.
Bytes generalised_body() {
    return concat({le16_of(0), le32_of(0), {0, 0}, le32_of(8), {2, 2}, {0}, le16_of(855),
                   le16_of(855), {0}, le16_of(1710), le16_of(1710), {0xA5}});
}

Bytes archive_info(Bytes entries) {
    return block(id::archive_info, concat({le16_of(entries.size()), entries}));
}

std::string block_named(int number, std::uint8_t block_id, std::size_t offset) {
    char id_text[8], offset_text[24];
    std::snprintf(id_text, sizeof id_text, "0x%02X", block_id);
    std::snprintf(offset_text, sizeof offset_text, "0x%zX", offset);
    return "block " + std::to_string(number) + " (ID " + id_text + ", " + block_kind(block_id) +
           ") at offset " + offset_text;
}

struct LengthCase {
    const char* kind;
    Bytes block;
};
void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.kind; }

class LengthRule : public ::testing::TestWithParam<LengthCase> {};

// Followed by another block, the block is read with exactly its bytes; cut
// one byte short at the end of the file, it is the tape's tail with a warning
// that names it, or an error that names it for an ID the format does not list.
TEST_P(LengthRule, ReadsExactlyTheBlockAndKnowsItCutShort) {
    const Bytes& blk = GetParam().block;
    const Tape tape = parse_tzx(tzx({blk, pause(7)}));
    ASSERT_EQ(tape.blocks.size(), 2u);
    EXPECT_EQ(tape.blocks[0].bytes, blk);
    EXPECT_EQ(tape.blocks[1].offset, 10 + blk.size());
    EXPECT_EQ(tape.blocks[1].bytes, pause(7));
    EXPECT_TRUE(tape.tail.empty());
    EXPECT_EQ(tape.warnings.size(), blk[0] == 0x77 ? 1u : 0u);

    if (blk.size() == 1) return;  // nothing to cut but the ID
    Bytes cut = tzx({pause(7), blk});
    cut.pop_back();
    const std::string named = block_named(2, blk[0], 13);
    if (blk[0] == 0x77) {
        const auto error = refusal(cut);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, named + ": runs past the end of the file");
        return;
    }
    const Tape short_tape = parse_tzx(cut);
    ASSERT_EQ(short_tape.blocks.size(), 1u);
    EXPECT_EQ(short_tape.tail, Bytes(blk.begin(), blk.end() - 1));
    ASSERT_EQ(short_tape.warnings.size(), 1u);
    EXPECT_EQ(short_tape.warnings[0].rfind(named + ": cut short by the end of the file, ", 0), 0u)
        << short_tape.warnings[0];
}

INSTANTIATE_TEST_SUITE_P(
    EveryBlockKind, LengthRule,
    ::testing::Values(
        LengthCase{"standard", standard(rom_header(0, "manic", 6912))},
        LengthCase{"turbo", turbo({0xFF, 1, 2, 3})},
        LengthCase{"pure_tone", block(id::pure_tone, concat({le16_of(2168), le16_of(3223)}))},
        LengthCase{"pulse_sequence", block(id::pulse_sequence, concat({{2}, le16_of(667), le16_of(735)}))},
        LengthCase{"pure_data", pure_data({0xFF, 9, 8}, 3)},
        LengthCase{"direct_recording",
                   block(id::direct_recording, concat({le16_of(79), le16_of(0), {8}, le24_of(2), {0xF0, 0x0F}}))},
        LengthCase{"c64_rom", long_block(id::c64_rom, {1, 2, 3})},
        LengthCase{"c64_turbo", long_block(id::c64_turbo, {1, 2, 3})},
        LengthCase{"csw", long_block(id::csw_recording, concat({le16_of(0), le24_of(44100), {1}, le32_of(2), {5, 6}}))},
        LengthCase{"generalised", long_block(id::generalised_data, generalised_body())},
        LengthCase{"pause", pause(500)},
        LengthCase{"group_start", text(id::group_start, "side A")},
        LengthCase{"group_end", block(id::group_end)},
        LengthCase{"jump", word_block(id::jump, -2)},
        LengthCase{"loop_start", word_block(id::loop_start, 3)},
        LengthCase{"loop_end", block(id::loop_end)},
        LengthCase{"call_sequence", call_sequence({2, -1, 5})},
        LengthCase{"return", block(id::return_from_sequence)},
        LengthCase{"select", select({{1, "one"}, {-2, "two"}})},
        LengthCase{"stop_if_48k", long_block(id::stop_if_48k, {})},
        LengthCase{"set_signal_level", long_block(id::set_signal_level, {1})},
        LengthCase{"text", text(id::text_description, "hello")},
        LengthCase{"message", message("insert side B")},
        LengthCase{"archive_info", archive_info(concat({{2, 0x00, 4}, text_bytes("Game"), {0x02, 2}, text_bytes("Me")}))},
        LengthCase{"hardware_type", block(id::hardware_type, {2, 0, 1, 3, 0, 4, 1})},
        LengthCase{"emulation_info", block(id::emulation_info, {1, 2, 3, 4, 5, 6, 7, 8})},
        LengthCase{"custom_info", block(id::custom_info, concat({text_bytes("POKEs           "), le32_of(2), {7, 7}}))},
        LengthCase{"snapshot", block(id::snapshot, concat({{0}, le24_of(3), {1, 2, 3}}))},
        LengthCase{"glue", block(id::glue, concat({text_bytes("XTape!"), {0x1A, 1, 20}}))},
        LengthCase{"unknown", long_block(0x77, {1, 2, 3, 4, 5})}),
    [](const auto& test) { return std::string(test.param.kind); });

// Tapes that cannot be read: the reader's error, and from each tool that
// error behind its name and the path, exit 1, and no file written.
struct BadTape {
    const char* name;
    Bytes image;
    std::string error;  // a part of the message
};
void PrintTo(const BadTape& c, std::ostream* out) { *out << c.name; }

// Two good blocks before the bad one, so the error must count and place it.
Bytes third_block(const Bytes& bad) {
    return tzx({standard(rom_header(3, "code", 3)), pause(100), bad});
}
constexpr std::size_t third_offset = 10 + 24 + 3;

std::string third(std::uint8_t block_id, const std::string& reason) {
    return block_named(3, block_id, third_offset) + ": " + reason;
}

std::vector<BadTape> bad_tapes() {
    Bytes version_2 = tzx({pause(0)});
    version_2[8] = 2;
    Bytes generalised_short = generalised_body();
    generalised_short.pop_back();
    const std::string past_end = "runs past the end of the file";
    return {
        {"empty_file", {}, "the tape is empty: the file holds no bytes"},
        {"wrong_signature", text_bytes("ZXTapf!\x1A\x01\x14"), "not a tape image (TZX, TAP, PZX or CSW)"},
        {"cut_header", text_bytes("ZXTape!\x1A\x01"), "the TZX header is cut short"},
        {"major_version_2", version_2, "unsupported TZX version 2.20"},
        {"unknown_block_huge_length", third_block(block(0x77, le32_of(0xFFFFFFFF))), third(0x77, past_end)},
        {"csw_shorter_than_fields", third_block(long_block(id::csw_recording, {0, 0, 0, 0, 0})),
         third(id::csw_recording, "its length is too small for its fields")},
        {"generalised_tables_past_length", third_block(long_block(id::generalised_data, generalised_short)),
         third(id::generalised_data, "its symbol tables and data run past its length")},
        // Neither of the select's candidate ends reads on: the error is the
        // block where the preferred one, its entries' end, stops.
        {"select_where_neither_end_reads",
         third_block(concat({block(id::select, concat({le16_of(11), {1}, le16_of(1), {4}, text_bytes("Load")})),
                             block(0x77, concat({le32_of(0xFFFFFFFF), {1, 2, 3, 4, 5, 6}}))})),
         block_named(4, 0x77, third_offset + 11) + ": " + past_end},
    };
}

class BadInput : public ScratchTest, public ::testing::WithParamInterface<BadTape> {};

TEST_P(BadInput, IsAnErrorAndNoToolWritesAFile) {
    const auto error = refusal(GetParam().image);
    ASSERT_TRUE(error) << "the bad tape was read";
    EXPECT_NE(error->find(GetParam().error), std::string::npos) << *error;

    // Windows allows no quote in a file name.
    const std::string input = on_windows ? "-bad 'tape'.tzx" : "-bad \"tape\".tzx";
    write_bytes(folder / input, GetParam().image);
    const ToolResult split = run_tool(TZXSPLIT_PATH, {"-d", "chunks", "--", input}, folder);
    EXPECT_EQ(split.exit_code, 1);
    EXPECT_EQ(split.err, "tzxsplit: " + input + ": " + *error + "\n");
    const ToolResult tap = run_tool(TZXTAP_PATH, {"-o", "out.tap", "--", input}, folder);
    EXPECT_EQ(tap.exit_code, 1);
    EXPECT_EQ(tap.err, "tzxtap: " + input + ": " + *error + "\n");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{input});
}

INSTANTIATE_TEST_SUITE_P(Reader, BadInput, ::testing::ValuesIn(bad_tapes()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tape::testing
