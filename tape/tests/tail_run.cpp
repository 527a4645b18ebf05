// Loads a snapshot's turbo tape on the emulated 48K with a ROM, with the
// loader's tail just below SP and where the program writes first, and tells
// for each how many RAM bytes differ from the snapshot when the program
// starts, and how many still differ some seconds on from a machine that got
// every byte right at that very instant; for bench/tail_bench.py.
//
// Usage: tail_run ROM MAP_ROM SNAPSHOT SECONDS
// MAP_ROM is the ROM the program is run on to find where it writes first
// (tzxplay's own: opense-basic's, or --rom's). Prints one line a placement:
// "tail=below-sp|written-first at=A wrong=N later=M spread=K screen=same|differs"
// (K of the M outside the tail's own bytes: what it changed in the program),
// or "tail=... refused" / "never" where the tape is refused or never starts.
#include "emulator.h"
#include "snapshot.h"
#include "state_loader.h"
#include "state_loading.h"
#include "turbo_program.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

using namespace tape;
using spectrum::tstates_per_second;

// Boots the machine, types LOAD "" and plays `audio` until the state's PC is
// reached with its SP; false when it never is.
bool load_to_pc(spectrum::Machine& machine, const spectrum::Audio& audio,
                const turbo::MachineState& state) {
    machine.run(std::uint64_t(2.5 * tstates_per_second));
    machine.type({0xEF, '"', '"', 0x0D});
    machine.play(audio);
    const std::uint64_t end =
        machine.now() + std::uint64_t((testing::seconds_of(audio) + 3) * tstates_per_second);
    while (machine.now() < end) {
        if (!machine.run(end - machine.now(), [&] { return machine.pc() == state.pc; })) return false;
        if (machine.sp() == state.sp) return true;
        machine.run(1);
    }
    return false;
}

std::size_t differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                      std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i) n += a[i] != b[i];
    return n;
}

void placement(const char* rom, const turbo::MachineState& state, const char* name,
               const turbo::WrittenFirst& written_first, double seconds) {
    Tape tape;
    try {
        tape = turbo::state_tape(state, 44100, turbo::Speed::standard, turbo::snapshot_name, {},
                                 written_first);
    } catch (const turbo::NotTurboable&) {
        std::printf("tail=%s refused\n", name);
        return;
    }
    const unsigned at = turbo::plan_state(state, written_first).tail_at;
    const spectrum::Audio audio = testing::skewed_line(tape, 0);
    // The same load twice: one goes on as it arrived, the other with every
    // byte put right at the instant the program starts.
    spectrum::Machine as_loaded(rom), put_right(rom);
    if (!load_to_pc(as_loaded, audio, state) || !load_to_pc(put_right, audio, state)) {
        std::printf("tail=%s at=%u never\n", name, at);
        return;
    }
    turbo::MachineState got = as_loaded.state();
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < turbo::ram_size; ++i) wrong += got.ram[i] != state.ram[i];
    put_right.load(state);
    if (state.halted) as_loaded.run(1);
    const auto run_on = std::uint64_t(seconds * tstates_per_second);
    as_loaded.run(run_on);
    put_right.run(run_on);
    const auto& a = as_loaded.memory();
    const auto& b = put_right.memory();
    const std::size_t later = differing(a, b, 0x4000, 0x10000);
    std::printf("tail=%s at=%u wrong=%zu later=%zu spread=%zu screen=%s\n", name, at, wrong, later,
                later - differing(a, b, at, at + turbo::state_tail_size),
                differing(a, b, 0x4000, 0x4000 + 6912) ? "differs" : "same");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 5) {
        std::fprintf(stderr, "usage: tail_run ROM MAP_ROM SNAPSHOT SECONDS\n");
        return 2;
    }
    const turbo::MachineState state = turbo::read_snapshot_file(argv[3]).state;
    const double seconds = std::atof(argv[4]);
    placement(argv[1], state, "below-sp", {}, seconds);
    placement(argv[1], state, "written-first",
              spectrum::written_first(argv[2], state, turbo::written_first_seconds,
                                      turbo::state_tail_size),
              seconds);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "tail_run: %s\n", error.what());
    return 1;
}
