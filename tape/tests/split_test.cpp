// The cut rule, losslessness and the chunk file names.
#include "split.h"
#include "tzx_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tape::testing {
namespace {

Bytes header(const std::string& name) { return standard(rom_header(0, name, 3)); }
Bytes stop() { return pause(0); }
Bytes stop_48k() { return long_block(id::stop_if_48k, {}); }

struct CutCase {
    const char* name;
    std::vector<Bytes> blocks;
    std::vector<std::size_t> starts;  // the first block of each chunk
};
void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

const Bytes H = header("h"), D = standard(data_with_checksum(0xFF, {1, 2, 3}));
const Bytes glue = block(id::glue, {'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20});

const CutCase cut_cases[] = {
    {"multi_load", {header("a"), D, header("b"), D, header("c"), D}, {0, 2, 4}},
    {"turbo_header_cuts", {header("a"), D, turbo(rom_header(3, "t", 3)), turbo(data_with_checksum(0xFF, {1}))}, {0, 2}},
    // The ROM's loader takes a header from its bytes, whatever block holds
    // them: one in a pure data block cuts, with its own pilot and sync.
    {"pure_data_header_cuts_with_its_pilot",
     {H, D, pure_tone(2168, 3223), pulse_sequence({667, 735}), pure_data(rom_header(3, "p", 3)),
      pure_data(data_with_checksum(0xFF, {1}))},
     {0, 2}},
    {"data_block_of_19_bytes_is_no_header", {H, D, standard(data_with_checksum(0xFF, Bytes(17, 0)))}, {0}},
    {"text_message_group_start_go_with_header",
     {H, D, text(id::text_description, "next"), message("play"), text(id::group_start, "g"), H, D,
      block(id::group_end)},
     {0, 2}},
    {"stops_cut_after_them", {H, D, stop(), D, stop_48k(), D, pause(500), D}, {0, 3, 5}},
    {"no_cut_inside_group",
     {text(id::group_start, "g"), H, D, H, D, block(id::group_end), H, D}, {0, 6}},
    {"unclosed_group_runs_to_the_end", {H, D, text(id::group_start, "g"), H, D, H, D}, {0, 2}},
    {"no_cut_inside_loop",
     {H, word_block(id::loop_start, 2), D, H, D, block(id::loop_end), H, D}, {0, 6}},
    {"jump_forward_keeps_the_blocks_it_skips",
     {H, D, word_block(id::jump, 2), H, D, H, D}, {0, 5}},
    {"jump_back_to_a_header_allows_the_cut_before_it",
     {H, D, H, D, word_block(id::jump, -2)}, {0, 2}},
    {"jump_back_past_a_header_forbids_it",
     {H, D, H, D, word_block(id::jump, -3)}, {0}},
    {"jump_outside_the_tape_reaches_its_end",
     {H, D, word_block(id::jump, 100), H, D}, {0}},
    {"call_keeps_the_called_blocks_up_to_the_return",
     {H, D, call_sequence({2}), stop(), D, H, D, block(id::return_from_sequence), H, D}, {0, 8}},
    {"select_keeps_every_choice",
     {select({{1, "a"}, {3, "b"}}), H, D, H, D, H, D}, {0, 5}},
    {"silent_blocks_after_the_last_sound_join_the_chunk_before",
     {H, D, stop(), text(id::text_description, "the end")}, {0}},
    {"silent_blocks_before_the_first_sound_join_the_next",
     {text(id::text_description, "x"), stop(), H, D, H, D}, {0, 4}},
    {"headerless_tape_is_one_chunk", {D, D, pause(100), D}, {0}},
    {"glue_leads_the_chunk_after_it", {H, D, glue, text(id::text_description, "two"), H, D}, {0, 2}},
    {"glue_leads_headerless_data", {H, D, glue, D}, {0, 2}},
    {"glue_and_a_stop_without_sound_lead_the_next_chunk", {H, D, glue, stop(), D}, {0, 2}},
    {"glue_at_the_end_joins_the_chunk_before", {H, D, glue, stop()}, {0}},
};

class CutRule : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutRule, CutsWhereAllowedAndLosesNothing) {
    const Tape tape = parse_tzx(tzx(GetParam().blocks, 13));
    const std::vector<Chunk> chunks = split_into_chunks(tape);
    std::vector<std::size_t> starts;
    Bytes joined;
    for (const Chunk& chunk : chunks) {
        starts.push_back(chunk.first);
        const Bytes image = tzx_image(chunk_tape(tape, chunk));
        const Tape reread = parse_tzx(image);
        EXPECT_EQ(reread.minor, 13);
        for (const Block& b : reread.blocks) joined.insert(joined.end(), b.bytes.begin(), b.bytes.end());
    }
    EXPECT_EQ(starts, GetParam().starts);
    EXPECT_EQ(tzx({joined}, 13), tzx(GetParam().blocks, 13));
}

INSTANTIATE_TEST_SUITE_P(Split, CutRule, ::testing::ValuesIn(cut_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Split, TapeWithoutSoundHasNoChunk) {
    const Tape tape = parse_tzx(tzx({text(id::text_description, "x"), stop(),
                                     text(id::group_start, "g"), block(id::group_end)}));
    EXPECT_TRUE(split_into_chunks(tape).empty());
    EXPECT_TRUE(split_into_chunks(parse_tzx(tzx({}))).empty());
}

TEST(Split, HeaderNamesAreMadeSafe) {
    const std::pair<std::string, std::string> cases[] = {
        {"manic     ", "manic"},
        {"a/b\\c:d*e?", "a_b_c_d_e_"},
        {"\"<>|", "____"},
        {"../../etc", "_.._etc"},
        {" .hidden. ", "hidden"},
        {std::string("\x01\x7F\x80\xFF", 4), "____"},
        {"a b.c", "a b.c"},
        {"          ", "unnamed"},
        {"..........", "unnamed"},
    };
    for (const auto& [raw, safe] : cases) EXPECT_EQ(safe_file_name(raw), safe) << raw;
}

// Names whose text sorts against tape order, so only the index can keep it.
std::vector<Bytes> many_parts(std::size_t count) {
    std::vector<Bytes> blocks;
    for (std::size_t i = 0; i < count; ++i) {
        blocks.push_back(header("n" + std::to_string(9999 - i)));
        blocks.push_back(D);
    }
    blocks.push_back(stop());  // then a headerless chunk
    blocks.push_back(D);
    return blocks;
}

TEST(Split, NamesSortInTapeOrderPast999Chunks) {
    for (std::size_t count : {998u, 999u}) {  // 999 and 1000 chunks with the headerless one
        const Tape tape = parse_tzx(tzx(many_parts(count)));
        const auto chunks = split_into_chunks(tape);
        ASSERT_EQ(chunks.size(), count + 1);
        const auto names = chunk_file_names(tape, chunks);
        const std::size_t width = count + 1 > 999 ? 4 : 3;
        EXPECT_EQ(names.front(), std::string(width - 1, '0') + "1-n9999.tzx");
        EXPECT_EQ(names.back(), std::to_string(count + 1) + "-headerless.tzx");
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    }
}

}  // namespace
}  // namespace tape::testing
