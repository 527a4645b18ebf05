// Loads a WAV into the emulated 48K Spectrum through the EAR model
// (ear_model.h) at each offset given, after LOAD "", and tells how each load
// ended, for bench/ear_bench.py; first as the emulator reads the line
// without the model, cut at its middle, to compare with.
//
// Usage: ear_run [--state SNAPSHOT] ROM WAV SECONDS LOWPASS_HZ OFFSET...
// Prints one line a load: "offset=O border=B err=N pc=P screen=H", the
// machine SECONDS after the audio's end (OFFSET "line" for the plain line).
// With --state, the WAV is that snapshot's turbo WAV, and each line says
// instead whether the machine, when it reached the snapshot's PC with its
// SP, held every register and byte but the loader's tail's: "state=right",
// "state=wrong" or "state=never".
#include "ear_model.h"
#include "emulator.h"
#include "snapshot.h"
#include "state_loading.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <string>

namespace {

using tape::spectrum::tstates_per_second;

// FNV-1a: a digest to compare two runs by.
std::uint64_t digest(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

template <typename Signal>
void run(const char* rom, const Signal& signal, double seconds_after, const std::string& label) {
    tape::spectrum::Machine machine(rom);
    machine.run(std::uint64_t(2.5 * tstates_per_second));
    machine.type({0xEF, '"', '"', 0x0D});
    machine.play(signal);
    machine.run(std::uint64_t((tape::testing::seconds_of(signal) + seconds_after) * tstates_per_second));
    const auto& memory = machine.memory();
    std::printf("offset=%s border=%u err=%u pc=%u screen=%016llx\n", label.c_str(),
                unsigned(machine.border()), unsigned(memory[23610]), unsigned(machine.pc()),
                static_cast<unsigned long long>(
                    digest(std::span<const std::uint8_t>(memory.data() + 0x4000, 6912))));
    std::fflush(stdout);
}

template <typename Signal>
void run_state(const char* rom, const Signal& signal, const tape::turbo::MachineState& state,
               const std::string& label) {
    const auto load = tape::testing::load_state(rom, signal, state);
    std::printf("offset=%s state=%s\n", label.c_str(),
                !load.ran ? "never"
                : tape::testing::differences(load.got, tape::testing::wanted(state, load.got)).empty()
                    ? "right"
                    : "wrong");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) try {
    std::optional<tape::turbo::MachineState> state;
    if (argc > 2 && std::string(argv[1]) == "--state") {
        state = tape::turbo::read_snapshot_file(argv[2]).state;
        argc -= 2, argv += 2;
    }
    if (argc < 6) {
        std::fprintf(stderr, "usage: ear_run [--state SNAPSHOT] ROM WAV SECONDS LOWPASS_HZ OFFSET...\n");
        return 2;
    }
    const auto audio = tape::spectrum::Audio::read_wav(argv[2]);
    const double after = std::atof(argv[3]), lowpass = std::atof(argv[4]);
    const auto each = [&](const auto& signal, const std::string& label) {
        if (state)
            run_state(argv[1], signal, *state, label);
        else
            run(argv[1], signal, after, label);
    };
    each(audio, "line");
    for (int i = 5; i < argc; ++i) {
        const tape::testing::EarModel model{.lowpass_hz = lowpass, .offset = std::atof(argv[i])};
        each(tape::testing::ear_edges(audio, model), argv[i]);
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "ear_run: %s\n", error.what());
    return 1;
}
