// The turbo loader's timing, the blocks it is sent and how its tapes list,
// and tzxplay's --turbo choices on the command line.
#include "tool_runner.h"
#include "basic.h"
#include "capture.h"
#include "listing.h"
#include "machine_states.h"
#include "pack.h"
#include "state_loader.h"
#include "turbo.h"
#include "turbo_parts.h"
#include "turbo_program.h"

#include <tuple>

#include <gtest/gtest.h>

#ifndef TZXPLAY_PATH
#error "TZXPLAY_PATH must name the built tzxplay"
#endif

namespace tape::testing {
namespace {

// The tokens of `parts` one after the other, as line `number`.
Bytes line(unsigned number, const std::vector<Bytes>& parts) {
    Bytes tokens;
    for (const Bytes& part : parts) tokens.insert(tokens.end(), part.begin(), part.end());
    return turbo::basic_line(number, tokens);
}

Bytes line10(const std::vector<Bytes>& parts) { return line(10, parts); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A literal whose digits say `shown` and whose hidden value is `value`.
Bytes literal(const std::string& shown, unsigned value) {
    Bytes tokens = text(shown);
    tokens.insert(tokens.end(), {0x0E, 0, 0, std::uint8_t(value), std::uint8_t(value >> 8), 0});
    return tokens;
}

const Bytes load{0xEF, '"', '"'}, code{0xAF}, randomize{0xF9}, usr{0xC0}, colon{':'};

// A tape of a BASIC `program` and the given blocks after it.
Tape tape_of(const Bytes& program, const std::vector<Block>& blocks) {
    Tape tape;
    for (Block& block : rom_file(0, "loader", ByteView(program).subspan(0), 10, unsigned(program.size())))
        tape.blocks.push_back(block);
    tape.blocks.insert(tape.blocks.end(), blocks.begin(), blocks.end());
    return tape;
}

Bytes file_bytes(const std::filesystem::path& path) {
    const std::string text = file_text(path);
    return Bytes(text.begin(), text.end());
}

// The listing and the counter name the blocks we make by what they are (the
// ROM stage, our loader, its data) and whose program they carry, not by the
// TZX block that holds their pulses.
TEST(TurboTapes, ListTheirBlocksAsTurboLoaderAndDataOfTheProgram) {
    const auto kinds = [](const Tape& played) {
        std::vector<std::string> listed;
        for (const ListedBlock& block : list_blocks(played)) listed.push_back(block.kind + " " + block.name);
        return listed;
    };
    const TestProgram program =
        test_program(file_bytes(CHECK_CODE), {.payload = 300, .screen = false}, file_bytes(SPECTRUM_ROM));
    const auto captured = kinds(turbo::captured_tape(
        program.tape, turbo::capture_program(program.tape, SPECTRUM_ROM), 44100, turbo::Speed::standard));
    // test_program names its BASIC "turbotest".
    ASSERT_GE(captured.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(captured.begin(), captured.begin() + 3),
              (std::vector<std::string>{"ROM stage Program: \"turbotest\"",
                                        "ROM stage \"turbotest\"",
                                        "turbo loader \"turbotest\""}));
    for (std::size_t i = 3; i < captured.size(); ++i) EXPECT_EQ(captured[i], "turbo data \"turbotest\"") << i;
    const auto snapshot = kinds(turbo::state_tape(sample_state(1), 44100, turbo::Speed::standard));
    ASSERT_GE(snapshot.size(), 4u);
    EXPECT_EQ(snapshot[0], "ROM stage Program: \"snapshot\"");
    EXPECT_EQ(snapshot[2], "turbo loader \"snapshot\"");
    EXPECT_EQ(snapshot.back(), "turbo data \"snapshot\"");
}

// A block is sent packed when that is shorter and it may be, loaded so that
// it ends where the block ends (the loader unpacks it in place upwards); as
// it is otherwise.
TEST(TurboSentBlock, PacksOnlyWhatPacksAndMayAndEndsWhereTheBlockEnds) {
    const Bytes noise = pseudo_random(500, 5);
    for (const auto& [address, bytes, may_pack] :
         {std::tuple{30000u, noise, true}, std::tuple{31000u, Bytes(1000, 0), false}}) {
        SCOPED_TRACE(address);
        const turbo::SentBlock sent = turbo::sent_block(address, bytes, may_pack);
        EXPECT_EQ(sent.unpack_to, 0u);
        EXPECT_EQ(sent.load_address, address);
        EXPECT_EQ(sent.bytes, bytes);
    }
    // One that ends at the top of memory, where the end of its unpacking, as
    // 16 bits, is 0.
    for (const unsigned address : {40000u, 0x10000u - 1000}) {
        SCOPED_TRACE(address);
        const turbo::SentBlock sent = turbo::sent_block(address, Bytes(1000, 0), true);
        EXPECT_EQ(sent.unpack_to, address);
        EXPECT_LT(sent.bytes.size(), 100u);
        EXPECT_EQ(sent.load_address + sent.bytes.size(), address + 1000);
        const std::size_t packed_part = ((sent.unpack_end - address) & 0xFFFF);
        if (address + 1000 == 0x10000) {
            EXPECT_EQ(sent.unpack_end, 0u);
        }
        const Bytes unpacked = turbo::unpack(
            ByteView(sent.bytes).first(sent.bytes.size() - (1000 - packed_part)), packed_part);
        EXPECT_EQ(unpacked, Bytes(packed_part, 0));
    }
}

// The loader reads every half-period right with room to spare at the rates
// it takes, and refuses those it cannot follow.
TEST(TurboTiming, LeavesAMarginEitherWayAtEachRate) {
    for (const unsigned rate : {32000u, 44100u, 48000u, 96000u, 192000u}) {
        SCOPED_TRACE(rate);
        const auto timing = turbo::timing_for(rate);
        EXPECT_GE(timing.margin_short, 17.0);
        EXPECT_GE(timing.margin_long, 17.0);
        // Two bits a cycle of 4 to 7 samples, at 32000 Hz of 4 to 7 longer ones.
        EXPECT_GE(timing.bits_per_second(), rate == 32000 ? 11000.0 : 16000.0);
    }
    // Below 32000 Hz, and where the samples fall near the loader's thresholds
    // (from just above 50000 Hz to 61250 Hz).
    for (const unsigned rate : {8000u, 22050u, 22373u, 23271u, 31999u, 50001u, 55000u, 61249u}) {
        SCOPED_TRACE(rate);
        EXPECT_THROW(turbo::timing_for(rate), turbo::NotTurboable);
    }
}

class TurboCommand : public ScratchTest {};

// 10 LOAD "" CODE: GO TO 20
// 20 LOAD "" CODE: RANDOMIZE USR 32768
// with one CODE block: the second load waits for ever, so the capture has no
// instant to take.
TEST_F(TurboCommand, RefusesOrFallsBackToRomSpeedWithOneLine) {
    Bytes program = line10({load, code, colon, Bytes{0xEC}, literal("20", 20)});
    const Bytes line20 = line(20, {load, code, colon, randomize, usr, literal("32768", 32768)});
    program.insert(program.end(), line20.begin(), line20.end());
    std::vector<Block> blocks = rom_file(3, "code", Bytes(100, 7), 32768, 32768);
    write_file_atomically(folder / "t.tzx", tzx_image(tape_of(program, blocks)));

    const ToolResult refused = run_tool(TZXPLAY_PATH, {"--turbo", "-o", "t.wav", "t.tzx"}, folder);
    EXPECT_EQ(refused.exit_code, 1);
    const std::string reason = "the program waits for a block after the tape has ended";
    EXPECT_EQ(refused.err, "tzxplay: t.tzx: no turbo: " + reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "t.wav"));

    const ToolResult fallback =
        run_tool(TZXPLAY_PATH, {"--turbo=fallback", "-o", "t.wav", "t.tzx"}, folder);
    EXPECT_EQ(fallback.exit_code, 0);
    EXPECT_EQ(fallback.err, "tzxplay: t.tzx: warning: no turbo, playing at ROM speed: " + reason + "\n");
    ASSERT_EQ(run_tool(TZXPLAY_PATH, {"-o", "rom.wav", "t.tzx"}, folder).exit_code, 0);
    EXPECT_EQ(file_text(folder / "t.wav"), file_text(folder / "rom.wav"));

    // --list shows the tape the turbo loader would play, or says why there is none.
    EXPECT_EQ(run_tool(TZXPLAY_PATH, {"--list", "--turbo", "t.tzx"}, folder).exit_code, 1);
    EXPECT_EQ(run_tool(TZXPLAY_PATH, {"--list", "--turbo=fallback", "-r", "48000", "t.tzx"}, folder)
                  .exit_code, 0);

    for (const auto& wrong : std::vector<std::vector<std::string>>{
             {"--list", "--turbo", "--volume", "50", "t.tzx"},
             {"--turbo=sometimes", "-o", "x.wav", "t.tzx"},
             {"--turbo", "--turbo-speed", "warp", "-o", "x.wav", "t.tzx"},
             {"--turbo-speed", "fast", "-o", "x.wav", "t.tzx"}}) {
        EXPECT_EQ(run_tool(TZXPLAY_PATH, wrong, folder).exit_code, 2) << wrong[0];
    }
}

}  // namespace
}  // namespace tape::testing
