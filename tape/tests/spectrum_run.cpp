// Loads a WAV into the emulated 48K Spectrum as a user would (LOAD "" typed,
// the audio played into EAR) and tells how it ended, for
// bench/turbo_survey.py: whether the ROM reported an error, where the
// program runs, the border, and digests of the screen and of the whole RAM
// at given seconds after the audio's end.
//
// Usage: spectrum_run ROM WAV [--late SECONDS] SECONDS... (ascending; negative
// ones are before the end). --late presses play that much later after
// LOAD "": a user's hand, which no program should depend on.
// Prints one line for each SECONDS: "at=S err=N pc=P border=B screen=H ram=H".
// With SPECTRUM_RUN_SCREENS=PREFIX in the environment it also writes each of
// those screens (6912 bytes) to PREFIX-N.scr, N counting the SECONDS from 1,
// for bench/screen_diff.py.
#include "emulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>

namespace {

using tape::spectrum::tstates_per_second;

// FNV-1a: a digest to compare two runs by, not a checksum to trust.
std::uint64_t digest(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 4) {
        std::fprintf(stderr, "usage: spectrum_run ROM WAV [--late SECONDS] SECONDS...\n");
        return 2;
    }
    int first = 3;
    double late = 0;
    if (std::string(argv[3]) == "--late" && argc > 5) {
        late = std::atof(argv[4]);
        first = 5;
    }
    const auto audio = tape::spectrum::Audio::read_wav(argv[2]);
    tape::spectrum::Machine machine(argv[1]);
    machine.run(std::uint64_t(2.5 * tstates_per_second));  // the ROM's start-up
    machine.type({0xEF, '"', '"', 0x0D});                   // LOAD "" and ENTER
    machine.run(std::uint64_t(late * tstates_per_second));
    machine.play(audio);
    const auto audio_end = machine.audio_start() +
        std::uint64_t(double(audio.samples.size()) / audio.rate * tstates_per_second);
    for (int i = first; i < argc; ++i) {
        const double after = std::atof(argv[i]);
        // Seconds before the audio's end are negative.
        const auto until = std::uint64_t(std::max<double>(
            0, double(audio_end) + after * tstates_per_second));
        if (until > machine.now()) machine.run(until - machine.now());
        const auto& memory = machine.memory();
        const std::span<const std::uint8_t> ram(memory.data() + 0x4000, 0xC000);
        // ERR_NR: 255 when no error has been reported, else the report's code less one.
        std::printf("at=%g err=%u pc=%u border=%u screen=%016llx ram=%016llx\n", after,
                    unsigned(memory[23610]), unsigned(machine.pc()), unsigned(machine.border()),
                    static_cast<unsigned long long>(digest(ram.subspan(0, 6912))),
                    static_cast<unsigned long long>(digest(ram)));
        if (const char* prefix = std::getenv("SPECTRUM_RUN_SCREENS")) {
            const std::string path = std::string(prefix) + "-" + std::to_string(i - first + 1) + ".scr";
            if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
                std::fwrite(ram.data(), 1, 6912, file);
                std::fclose(file);
            }
        }
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "spectrum_run: %s\n", error.what());
    return 1;
}
