// Loading a machine state through the turbo state loader on the emulated
// 48K Spectrum, for the state loader's tests and figures.
#pragma once

#include "ear_model.h"
#include "emulator.h"
#include "machine_states.h"
#include "state_loader.h"
#include "turbo_program.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>

namespace tape::testing {

using turbo::MachineState;

struct StateLoad {
    bool ran = false;      // the state's PC was reached with its SP
    double seconds = 0;    // from the start of the audio to then
    MachineState got;      // the machine then (after its HALT, for a halted state),
                           // with what was written to an AY's ports
    std::uint8_t border = 0;  // what the program painted after, 4 green or 2 red
};

// Boots the Spectrum, types LOAD "" and plays `signal` (audio, or the EAR
// model's edges) until the machine stands at the state's PC with the state's
// SP; then runs the program on for up to `run_on` seconds, until it paints
// the border green or red.
template <typename Signal>
StateLoad load_state(const std::filesystem::path& rom, const Signal& signal,
                     const MachineState& state, double run_on = 0) {
    spectrum::Machine machine(rom);
    machine.run(std::uint64_t(2.5 * spectrum::tstates_per_second));
    machine.type({0xEF, '"', '"', 0x0D});
    machine.play(signal);
    const double audio_seconds = seconds_of(signal);
    const std::uint64_t end =
        machine.now() + std::uint64_t((audio_seconds + 3) * spectrum::tstates_per_second);
    StateLoad load;
    while (machine.now() < end) {
        if (!machine.run(end - machine.now(), [&] { return machine.pc() == state.pc; })) break;
        if (machine.state().sp != state.sp) {
            machine.run(1);
            continue;
        }
        load.ran = true;
        load.seconds = double(machine.now() - machine.audio_start()) / spectrum::tstates_per_second;
        if (state.halted) machine.run(1);
        load.got = machine.state();
        load.got.ay = machine.ay_written();
        machine.run(std::uint64_t(run_on * spectrum::tstates_per_second),
                    [&] { return machine.border() == 4 || machine.border() == 2; });
        load.border = machine.border();
        break;
    }
    return load;
}

// Where the loader's tail lies in `got`, found by its loop's code: its first
// byte, or none.
inline std::optional<unsigned> tail_in(const MachineState& got) {
    static constexpr std::uint8_t loop[] = {0x1C, 0xED, 0x78, 0xB8, 0x28, 0xFA,   // inc e, in a,(c), cp b, jr z
                                            0x1C, 0xED, 0x78, 0xB8, 0x20, 0xFA};  // inc e, in a,(c), cp b, jr nz
    const auto at = std::search(got.ram.begin(), got.ram.end(), std::begin(loop), std::end(loop));
    if (at == got.ram.end()) return std::nullopt;
    return unsigned(turbo::ram_start + (at - got.ram.begin())) - 4;
}

// What the machine must hold: the state, with the tail's bytes as the loader
// leaves them wherever it put them (checked apart).
inline MachineState wanted(const MachineState& state, const MachineState& got) {
    MachineState want = state;
    if (const auto tail = tail_in(got))
        for (unsigned a = *tail; a < *tail + turbo::state_tail_size && a < 0x10000; ++a)
            want.byte_at(a) = got.byte_at(a);
    return want;
}

// RAM that packs as a game's does: a screen of stripes, then code, sprites,
// tiles, a font, rooms, text and tables, then pseudo-random bytes to the top
// (game_like_payload).
inline void game_like_ram(MachineState& state, const Bytes& rom) {
    const Bytes payload = game_like_payload(rom, turbo::ram_size);
    std::copy(payload.begin(), payload.end(), state.ram.begin());
    for (std::size_t at = 0; at < 6144; ++at)
        state.ram[at] = std::uint8_t(at % 32 < 16 ? 0x0F << (at / 256 % 4) : 0);
    std::fill_n(state.ram.begin() + 6144, 768, 0x38);
}

// The two whole 48K states of the speed figures: all the RAM pseudo-random
// bytes that do not pack, IM 1 and interrupts on; and game-like RAM, IM 2,
// interrupts off and the stack in contended memory, where the tail's bits
// are longer.
inline MachineState incompressible_state() {
    MachineState state = sample_state(41);
    const Bytes random = pseudo_random(turbo::ram_size, 41);
    std::copy(random.begin(), random.end(), state.ram.begin());
    state.iff1 = state.iff2 = true, state.im = 1, state.sp = 0xFE00, state.pc = 0xA000;
    return state;
}

inline MachineState game_like_state(const Bytes& rom) {
    MachineState state = sample_state(42);
    game_like_ram(state, rom);
    state.iff1 = state.iff2 = false, state.im = 2, state.sp = 0x6000, state.pc = 0x7000;
    return state;
}

}  // namespace tape::testing
