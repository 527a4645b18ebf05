// The turbo loader through an emulated 48K Spectrum: the audio tzxplay writes
// is fed to the EAR bit, the ROM loads the BASIC part after LOAD "", and the
// test program checks every byte it was given.
#include "tool_runner.h"
#include "turbo_program.h"
#include "turbo_spectrum.h"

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

struct Outcome {
    bool started = false;       // the program's first instruction ran
    double seconds = 0;         // from the start of the audio to that
    std::uint8_t border = 0;    // the colour the program painted: 4 green, 2 red
    bool memory_right = false;  // every region holds what the tape gave it
};

// Boots the Spectrum, types LOAD "" and plays `wav` until the program paints
// the border or the audio has been over for a few seconds.
Outcome load_in_spectrum(const std::filesystem::path& wav, const TestProgram& program) {
    const auto audio = spectrum::Audio::read_wav(wav);
    spectrum::Machine machine(rom_path);
    machine.run(std::uint64_t(2.5 * spectrum::tstates_per_second));
    machine.type({0xEF, '"', '"', 0x0D});  // LOAD ""
    machine.play(audio);
    Outcome outcome;
    const double audio_seconds = double(audio.samples.size()) / audio.rate;
    const auto limit = std::uint64_t((audio_seconds + 3) * spectrum::tstates_per_second);
    outcome.started = machine.run(limit, [&] { return machine.pc() == program.start; });
    if (!outcome.started) return outcome;
    outcome.seconds = double(machine.now() - machine.audio_start()) / spectrum::tstates_per_second;
    machine.run(std::uint64_t(3 * spectrum::tstates_per_second),
                [&] { return machine.border() == 4 || machine.border() == 2; });
    outcome.border = machine.border();
    outcome.memory_right = true;
    for (const auto& [address, bytes] : program.regions)
        outcome.memory_right = outcome.memory_right &&
            std::equal(bytes.begin(), bytes.end(), machine.memory().begin() + address);
    return outcome;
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
    const TestProgram program = test_program(check_code, 300, false, rom);
    const Outcome outcome = load_in_spectrum(play(write_tape(program), {}), program);
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.border, 4);
    EXPECT_TRUE(outcome.memory_right);
}

// What a sound card and cable may do to the audio, as sox does it.
struct Variant {
    const char* name;
    std::vector<std::string> effect;
};

const Variant variants[] = {
    {"as written", {}},
    {"resampled to 48 kHz", {"rate", "48000"}},
    {"low-passed at 15 kHz", {"lowpass", "15000"}},
    {"6 dB quieter", {"vol", "-6dB"}},
    {"inverted", {"vol", "-1"}},
};

// A BASIC + CODE + SCREEN$ program of about 41 KB, its code mostly
// pseudo-random bytes, loads with every byte right within the promised time
// from tzxplay's WAV at each speed and from each copy of it.
TEST_F(TurboLoad, ProgramOf41KLoadsWithEveryByteRightFromEachCopy) {
    const auto sox = on_search_path("sox");
    ASSERT_TRUE(sox) << "sox is needed for the copies of the audio";
    const TestProgram program = test_program(check_code, 34000, true, rom);
    const auto tape = write_tape(program);
    const struct {
        const char* speed;
        double seconds;
    } speeds[] = {{"standard", 20.0}, {"fast", 20.0}};
    for (const auto& speed : speeds) {
        const auto wav = play(tape, {"--turbo", "--turbo-speed", speed.speed});
        for (const Variant& variant : variants) {
            SCOPED_TRACE(std::string(speed.speed) + ", " + variant.name);
            auto copy = wav;
            if (!variant.effect.empty()) {
                copy = folder / "copy.wav";
                std::vector<std::string> arguments{wav.string(), "-b", "16", copy.string()};
                arguments.insert(arguments.end(), variant.effect.begin(), variant.effect.end());
                ASSERT_EQ(run_tool(*sox, arguments, folder).exit_code, 0);
            }
            const Outcome outcome = load_in_spectrum(copy, program);
            ASSERT_TRUE(outcome.started);
            EXPECT_EQ(outcome.border, 4);
            EXPECT_TRUE(outcome.memory_right);
            EXPECT_LE(outcome.seconds, speed.seconds);
        }
    }
}

}  // namespace
}  // namespace tape::testing
