// A tape's program captured at the USR that starts it and sent through the
// state loader: it must end as the ROM-speed load of the same tape ends, and
// the state must hold what the original 48K ROM leaves, not opense-basic's.
#include "capture.h"
#include "emulator.h"
#include "tape_image.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

namespace tape::testing {
namespace {

const std::filesystem::path rom_path = SPECTRUM_ROM;
const std::filesystem::path demo_tape = DEMO_TAPE;

// The screen and border 2 and 4 seconds after `wav` has played, LOAD "" typed.
struct Ending {
    std::vector<std::uint8_t> screen;
    std::uint8_t border = 0;
    bool operator==(const Ending&) const = default;
};
std::vector<Ending> endings(const std::filesystem::path& wav) {
    const auto audio = spectrum::Audio::read_wav(wav);
    spectrum::Machine machine(rom_path);
    machine.run(std::uint64_t(2.5 * spectrum::tstates_per_second));
    machine.type({0xEF, '"', '"', 0x0D});
    machine.play(audio);
    const auto end = machine.audio_start() +
        std::uint64_t(double(audio.samples.size()) / audio.rate * spectrum::tstates_per_second);
    std::vector<Ending> out;
    for (const double after : {2.0, 4.0}) {
        const auto until = end + std::uint64_t(after * spectrum::tstates_per_second);
        if (until > machine.now()) machine.run(until - machine.now());
        const auto& memory = machine.memory();
        out.push_back({{memory.begin() + 0x4000, memory.begin() + 0x4000 + 6912}, machine.border()});
    }
    return out;
}

class Capture : public ScratchTest {
protected:
    std::filesystem::path play(const std::filesystem::path& tape, std::vector<std::string> options,
                               const std::string& name) {
        const auto wav = folder / name;
        options.insert(options.end(), {"-o", wav.string(), tape.string()});
        const ToolResult result = run_tool(TZXPLAY_PATH, options, folder);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return wav;
    }
};

// The demo's BASIC loads a block, starts it with RANDOMIZE USR, and when it
// returns loads the next level through the ROM: the capture's later blocks
// and the BASIC it returns to must both be right.
TEST_F(Capture, DemoTapeEndsAsItsRomSpeedLoadDoes) {
    const auto at_rom = endings(play(demo_tape, {}, "rom.wav"));
    const auto turbo_wav = play(demo_tape, {"--turbo"}, "turbo.wav");
    EXPECT_LT(std::filesystem::file_size(turbo_wav), std::filesystem::file_size(folder / "rom.wav"));
    const auto at_turbo = endings(turbo_wav);
    bool same = false;
    for (const Ending& r : at_rom)
        for (const Ending& t : at_turbo) same = same || r == t;
    EXPECT_TRUE(same) << "borders " << int(at_rom.back().border) << " and "
                      << int(at_turbo.back().border);
}

TEST_F(Capture, StateHoldsWhatTheOriginalRomLeaves) {
    const Tape tape = read_tape_file(demo_tape);
    const turbo::Capture capture = turbo::capture_program(tape, turbo::opense_rom);
    const turbo::MachineState& s = capture.state;
    const auto word = [&s](unsigned a) { return unsigned(s.byte_at(a) | s.byte_at(a + 1) << 8); };
    EXPECT_EQ(s.pc, 0x8000);
    EXPECT_EQ(capture.rest, 5u);  // the stop before level 2
    EXPECT_NEAR(capture.wait_seconds, 1, 0.05);
    EXPECT_EQ(word(s.sp), 0x2D2Bu);          // USR's return to STACK-BC
    EXPECT_EQ(word(s.sp + 2), 0x3365u);      // the calculator's
    EXPECT_EQ(word(word(23613)), 0x1303u);   // ERR_SP's MAIN-4
    EXPECT_EQ(word(23668), 0x1AB6u);         // T_ADDR: RANDOMIZE's parameters
    EXPECT_EQ(s.alternate.de, 0x369B);
    EXPECT_EQ(word(word(23631) + 2), 0x10A8u);  // the keyboard's input
    for (unsigned a = 0x5B00; a < 0x5C00; ++a) ASSERT_EQ(s.byte_at(a), 0) << a;
}

// A tape whose program waits for a block that is not there never starts
// machine code: refused in one line, and tzxplay falls back on the BASIC
// reading, which refuses it too.
TEST_F(Capture, ProgramThatNeverStartsMachineCodeIsRefused) {
    Tape tape = read_tape_file(demo_tape);
    tape.blocks.resize(3);
    try {
        turbo::capture_program(tape, turbo::opense_rom);
        FAIL() << "captured";
    } catch (const turbo::NotTurboable& why) {
        EXPECT_STREQ(why.what(), "the program does not start machine code within the tape");
    }
}

}  // namespace
}  // namespace tape::testing
