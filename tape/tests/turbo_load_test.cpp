// The turbo loader through an emulated 48K Spectrum: the audio tzxplay writes
// is fed to the EAR bit, the ROM loads the BASIC part after LOAD "", and the
// test program checks every byte it was given.
#include "audio_copies.h"
#include "ear_model.h"
#include "tool_runner.h"
#include "turbo_program.h"
#include "capture.h"
#include "turbo.h"
#include "emulator.h"
#include "tape_signal.h"
#include "wav.h"

#include <algorithm>

#include <gtest/gtest.h>

#ifndef TZXPLAY_PATH
#error "TZXPLAY_PATH must name the built tzxplay"
#endif

namespace tape::testing {
namespace {

const std::filesystem::path rom_path = SPECTRUM_ROM;

Bytes read_bytes(const std::filesystem::path& path) {
    const std::string text = file_text(path);
    return Bytes(text.begin(), text.end());
}

class TurboLoad : public ScratchTest {
protected:
    std::filesystem::path write_tape(const TestProgram& program) {
        const auto path = folder / "program.tzx";
        write_file_atomically(path, tzx_image(program.tape));
        return path;
    }
    std::filesystem::path play(const std::filesystem::path& tape, std::vector<std::string> options) {
        const auto wav = folder / "out.wav";
        options.insert(options.end(), {"-o", wav.string(), tape.string()});
        const ToolResult result = run_tool(TZXPLAY_PATH, options, folder);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return wav;
    }
    const Bytes rom = read_bytes(rom_path);
    const Bytes check_code = read_bytes(CHECK_CODE);
};

// The harness itself: an ordinary ROM-speed WAV loads through the ROM.
TEST_F(TurboLoad, RomSpeedAudioLoadsThroughTheRom) {
    const TestProgram program = test_program(check_code, {.payload = 300, .screen = false}, rom);
    const Outcome outcome = load_in_spectrum(rom_path, play(write_tape(program), {}), program);
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.border, 4);
    EXPECT_TRUE(outcome.memory_right);
}

// A BASIC + CODE + SCREEN$ program of about 41 KB loads with every byte
// right within the promised time from tzxplay's WAV and from each copy of
// it: a game-like one, which packs to about 58 %, at each speed, and one
// whose code is pseudo-random bytes, which go as they are.
TEST_F(TurboLoad, ProgramOf41KLoadsWithEveryByteRightFromEachCopy) {
    if (!peers_run_here) GTEST_SKIP() << why_no_peer("sox");
    const auto sox = on_search_path("sox");
    ASSERT_TRUE(sox) << "sox is needed for the copies of the audio";
    const struct {
        const char* what;
        Payload content;
        const char* speed;
        double seconds;
    } cases[] = {
        {"game-like", Payload::game_like, "standard", 18.0},
        {"game-like", Payload::game_like, "fast", 18.0},
        {"noise", Payload::noise, "standard", 23.0},
    };
    for (const auto& c : cases) {
        const TestProgram program = test_program(check_code, {.content = c.content}, rom);
        const auto wav = play(write_tape(program), {"--turbo", "--turbo-speed", c.speed});
        for (const AudioCopy& variant : audio_copies) {
            SCOPED_TRACE(std::string(c.what) + ", " + c.speed + ", " + variant.name);
            const auto copy = audio_copy(*sox, wav, variant, folder);
            const Outcome outcome = load_in_spectrum(rom_path, copy, program);
            ASSERT_TRUE(outcome.started);
            EXPECT_EQ(outcome.border, 4);
            EXPECT_TRUE(outcome.memory_right);
            EXPECT_LE(outcome.seconds, c.seconds);
        }
    }
}

// With high memory loaded and no CLEAR, the stack stays where the ROM put
// it, near the top: the loader goes below it, at another address than above.
TEST_F(TurboLoad, LoaderPlacedBelowAHighBlockLoadsEveryByte) {
    const TestProgram program = test_program(
        check_code, {.payload = 500, .screen = false, .clear = false, .extra_address = 0xD000,
                     .extra_length = 0x2F00},
        rom);
    const Outcome outcome = load_in_spectrum(rom_path, play(write_tape(program), {"--turbo"}), program);
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.border, 4);
    EXPECT_TRUE(outcome.memory_right);
}

// At other rates the units are other numbers of samples, or longer ones.
TEST_F(TurboLoad, LoadsFromAudioWrittenAtOtherRates) {
    const TestProgram program = test_program(check_code, {.payload = 3000, .screen = false}, rom);
    const auto tape = write_tape(program);
    for (const char* rate : {"32000", "96000"}) {
        SCOPED_TRACE(rate);
        const Outcome outcome = load_in_spectrum(rom_path, play(tape, {"--turbo", "-r", rate}), program);
        ASSERT_TRUE(outcome.started);
        EXPECT_EQ(outcome.border, 4);
        EXPECT_TRUE(outcome.memory_right);
    }
}

// The sync before each block is told from the pilot as a half-period: one
// that a threshold far off the middle and the ULA's delays of the port's
// reads shorten (here by 140 T-states, the lead after it as much longer)
// still starts the block.
TEST_F(TurboLoad, ShortenedSyncStillStartsEachBlock) {
    const TestProgram program = test_program(check_code, {.payload = 3000, .screen = false}, rom);
    const Tape tape = turbo::captured_tape(program.tape, turbo::capture_program(program.tape, rom_path),
                                           44100, turbo::Speed::standard);
    double moved = 0;
    const auto audio = reshaped_line(tape, [&moved](double duration, bool, bool turbo) {
        const double was = moved;
        moved = turbo && duration > 900 && duration < 1000 ? 140 : 0;  // the sync's 952
        return duration - moved + was;
    });
    const Outcome outcome = load_in_spectrum(rom_path, audio, program);
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.border, 4);
    EXPECT_TRUE(outcome.memory_right);
}

// Every stage after the ROM's reads whole cycles: half-periods skewed far
// beyond any cycle's margin (the line high 60 T-states longer and low as much
// shorter) still load, and so does the WAV, written at 44.1 and at 48 kHz,
// through an EAR input whose threshold lies far off the middle after a sound
// card's low-pass.
TEST_F(TurboLoad, ReadsWholeCyclesThroughAnEarThresholdFarOffTheMiddle) {
    const TestProgram program = test_program(check_code, {.payload = 3000, .screen = false}, rom);
    const Tape tape = turbo::captured_tape(program.tape, turbo::capture_program(program.tape, rom_path),
                                           44100, turbo::Speed::standard);
    const Outcome skewed = load_in_spectrum(rom_path, skewed_line(tape, 60), program);
    ASSERT_TRUE(skewed.started);
    EXPECT_EQ(skewed.border, 4);
    EXPECT_TRUE(skewed.memory_right);
    for (const char* rate : {"44100", "48000"}) {
        const auto audio = spectrum::Audio::read_wav(play(write_tape(program), {"--turbo", "-r", rate}));
        for (const EarModel& ear : hard_ears) {
            SCOPED_TRACE(std::string(rate) + " Hz, " + ear.name());
            const Outcome outcome = load_in_spectrum(rom_path, ear_edges(audio, ear), program);
            ASSERT_TRUE(outcome.started);
            EXPECT_EQ(outcome.border, 4);
            EXPECT_TRUE(outcome.memory_right);
        }
    }
}

// The demo tape's BASIC sets colours and prints before its first load, and
// loads a second level after the first returns: the first level comes by
// turbo, the second at ROM speed from the blocks that follow the captured
// machine, loaded by the BASIC after the USR.
TEST_F(TurboLoad, MultiLoadTapeRunsItsFirstLevelByTurboAndTheNextAtRomSpeed) {
    const auto wav = play(DEMO_TAPE, {"--turbo"});
    const auto audio = spectrum::Audio::read_wav(wav);
    spectrum::Machine machine(rom_path);
    machine.run(std::uint64_t(2.5 * spectrum::tstates_per_second));
    machine.type({0xEF, '"', '"', 0x0D});
    machine.play(audio);
    const auto level_starts = [&machine] {
        return machine.run(std::uint64_t(30 * spectrum::tstates_per_second),
                           [&machine] { return machine.pc() == 32768; });
    };
    ASSERT_TRUE(level_starts());
    EXPECT_LE(double(machine.now() - machine.audio_start()) / spectrum::tstates_per_second, 8.0);
    EXPECT_EQ(machine.memory()[32769], 1);  // level 1: ld a,1 (blue border)
    machine.run(100);
    ASSERT_TRUE(level_starts());
    EXPECT_EQ(machine.memory()[32769], 4);  // level 2: ld a,4 (green border)
    machine.run(1000);
    EXPECT_EQ(machine.border(), 4);
}

}  // namespace
}  // namespace tape::testing
