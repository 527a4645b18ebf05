// The turbo loader's timing, the blocks it is sent and how its tapes list,
// and tzxplay's --turbo choices on the command line.
#include "tool_runner.h"
#include "tape_image.h"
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
    // A prefix code of 2 to 4 bits a cycle of 4 to 11 units, a unit a sample
    // where that leaves the loop room (two at 55 kHz, where one does not), at
    // 32 kHz longer ones.
    const struct {
        unsigned rate;
        double least_bits_per_second;
    } rates[] = {{32000, 14000}, {44100, 19000}, {48000, 21000}, {55000, 12000},
                 {88200, 19000}, {96000, 21000}, {192000, 21000}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.rate);
        const auto timing = turbo::timing_for(r.rate);
        EXPECT_GE(timing.margin_short, 17.0);
        EXPECT_GE(timing.margin_long, 17.0);
        EXPECT_GE(timing.bits_per_second(), r.least_bits_per_second);
    }
    // Below 32000 Hz the cycles are too long for the loader's table.
    for (const unsigned rate : {8000u, 22050u, 22373u, 23271u, 31999u}) {
        SCOPED_TRACE(rate);
        EXPECT_THROW(turbo::timing_for(rate), turbo::NotTurboable);
    }
}

// A block's cycles after its lead carry its bytes and their checksum as the
// loader reads them: a word of the prefix code each (loader.asm's codes),
// the last filled out with 0s, then one cycle more; whatever the count of
// bits left over for the last word, and at each rate's unit.
TEST(TurboTiming, BlockCyclesCarryTheBytesAndChecksumInTheCodesWords) {
    const char* const words[] = {"00", "01", "100", "101", "1100", "1101", "1110", "1111"};
    Bytes random_bytes(1000);
    unsigned seed = 7;
    for (std::uint8_t& b : random_bytes) b = std::uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    const Bytes cases[] = {{0x00}, {0xFF}, {0x12, 0x34}, {0xFF, 0xFF, 0xFF}, {0x80, 0x01, 0xC3, 0x7E},
                           Bytes(5, 0x00), Bytes(7, 0xFF), random_bytes};
    for (const unsigned rate : {44100u, 96000u}) {
        const turbo::Timing timing = turbo::timing_for(rate);
        for (const Bytes& bytes : cases) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(bytes.size()) + " bytes");
            const std::vector<unsigned> pulses = turbo::block_pulses(bytes, timing);
            const std::size_t data_at = turbo::later_pilot_pulses + 1 + 2;  // pilot, sync, lead
            ASSERT_EQ((pulses.size() - data_at) % 2, 0u);
            std::string bits;
            std::vector<std::size_t> word_ends;
            for (std::size_t i = data_at; i < pulses.size(); i += 2) {
                const unsigned samples = pulses[i] + pulses[i + 1];
                ASSERT_LE(pulses[i] > pulses[i + 1] ? pulses[i] - pulses[i + 1] : pulses[i + 1] - pulses[i], 1u);
                ASSERT_EQ(samples % timing.unit_samples, 0u);
                const unsigned units = samples / timing.unit_samples;
                ASSERT_GE(units, 4u);
                ASSERT_LE(units, 11u);
                bits += words[units - 4];
                word_ends.push_back(bits.size());
            }
            Bytes expected = bytes;
            std::uint8_t sum = 0;
            for (const std::uint8_t b : bytes) sum ^= b;
            expected.push_back(sum);
            const std::size_t needed = 8 * expected.size();
            ASSERT_GE(bits.size(), needed);
            // The word that completes the last byte is the last but one.
            ASSERT_GE(word_ends.size(), 2u);
            const std::size_t last = word_ends.size() - 2;
            EXPECT_GE(word_ends[last], needed);
            if (last > 0) {
                EXPECT_LT(word_ends[last - 1], needed);
            }
            for (std::size_t j = 0; j < expected.size(); ++j)
                EXPECT_EQ(std::stoi(bits.substr(8 * j, 8), nullptr, 2), expected[j]) << "byte " << j;
            EXPECT_EQ(bits.substr(needed, word_ends[last] - needed).find('1'), std::string::npos);
        }
    }
}

// The tail reads the state's bytes under the loader back at a 1 longer
// than a 0: the loader goes where those bytes hold fewest 1s, here a
// cleared buffer below the top pages, in pseudo-random RAM (whose every
// kilobyte begins with 300 bytes of 0).
TEST(TurboStatePlan, PutsTheLoaderWhereTheTailHasFewestOnesToRead) {
    turbo::MachineState state = sample_state(3);
    state.iff1 = state.iff2 = false, state.pc = 0x6000, state.sp = 0xFF00;
    std::fill(state.ram.begin() + (0xA000 - 0x4000), state.ram.begin() + (0xB000 - 0x4000), std::uint8_t(0));
    const turbo::StatePlan plan = turbo::plan_state(state);
    EXPECT_GE(plan.base, 0xA000u);
    EXPECT_LE(plan.base + plan.footprint, 0xB000u + 300);
}

class TurboCommand : public ScratchTest {};

// A CODE file alone: LOAD "" passes it by and waits for a program for
// ever, so the capture has no instant to take.
TEST_F(TurboCommand, RefusesOrFallsBackToRomSpeedWithOneLine) {
    Tape code_alone;
    for (Block& block : rom_file(3, "code", Bytes(100, 7), 32768, 32768))
        code_alone.blocks.push_back(block);
    write_file_atomically(folder / "t.tzx", tzx_image(code_alone));

    const ToolResult refused = run_tool(TZXPLAY_PATH, {"--turbo", "-o", "t.wav", "t.tzx"}, folder);
    EXPECT_EQ(refused.exit_code, 1);
    const std::string reason = "the tape holds no program for LOAD \"\" before its first stop "
                               "(its blocks are for a loader on another tape or side)";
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

// What tzxplay --turbo tells of a capture, a line each: the blocks after a
// stop that play at the tape's own speed, and a tape that seems made for a
// 128K. --rom runs the capture on the ROM it names, a ROM that cannot be
// read is one line naming it, and --rom is for --turbo alone.
TEST_F(TurboCommand, TellsWhatPlaysAtTheTapesOwnSpeedAndTakesTheUsersRom) {
    std::filesystem::copy_file(DEMO_TAPE, folder / "demo.tzx");
    const ToolResult demo = run_tool(TZXPLAY_PATH, {"--turbo", "-o", "d.wav", "demo.tzx"}, folder);
    EXPECT_EQ(demo.exit_code, 0);
    EXPECT_EQ(demo.err, "tzxplay: demo.tzx: after the stop at block 6, blocks 7 to 9 play at the "
                        "tape's own speed: 11 s\n");

    Tape paged = read_tape_file(DEMO_TAPE);
    paged.blocks.resize(5);
    for (Block& block : rom_file(3, "RAM1", Bytes(100, 7), 49152, 32768)) paged.blocks.push_back(block);
    write_file_atomically(folder / "paged.tzx", tzx_image(paged));
    const ToolResult warned =
        run_tool(TZXPLAY_PATH, {"--turbo", "--rom", SPECTRUM_ROM, "-o", "p.wav", "paged.tzx"}, folder);
    EXPECT_EQ(warned.exit_code, 0);
    EXPECT_EQ(warned.err, "tzxplay: paged.tzx: the tape seems made for a 128K (a block named "
                          "\"RAM1\"); turbo sends a 48K's machine\n");

    write_file_atomically(folder / "short.rom", Bytes(100, 0));
    const ToolResult no_rom =
        run_tool(TZXPLAY_PATH, {"--turbo", "--rom", "short.rom", "-o", "s.wav", "demo.tzx"}, folder);
    EXPECT_EQ(no_rom.exit_code, 1);
    EXPECT_EQ(no_rom.err, "tzxplay: short.rom: not a 16K ROM\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "s.wav"));
    EXPECT_EQ(run_tool(TZXPLAY_PATH, {"--rom", SPECTRUM_ROM, "-o", "s.wav", "demo.tzx"}, folder).exit_code, 2);
}

}  // namespace
}  // namespace tape::testing
