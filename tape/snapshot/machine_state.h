// A 48K Spectrum as it stands between two instructions: its RAM, every Z80
// register, the interrupt state and the border. What a snapshot holds, what
// the emulated machine gives and takes, and what a loader must put back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tape::turbo {

inline constexpr unsigned ram_start = 0x4000;   // the ROM lies below
inline constexpr std::size_t ram_size = 0xC000;

struct RegisterSet {
    std::uint16_t af = 0, bc = 0, de = 0, hl = 0;
    bool operator==(const RegisterSet&) const = default;
};

// The AY sound chip's registers, as a snapshot of a 48K with an AY interface
// (or of a 128K game saved as 48K) keeps them: the loader writes them back
// through the AY's ports, which a machine without one ignores.
struct AyState {
    std::array<std::uint8_t, 16> registers{};
    std::uint8_t selected = 0;                 // the register last chosen (port FFFDh)
    bool operator==(const AyState&) const = default;
};

struct MachineState {
    std::array<std::uint8_t, ram_size> ram{};  // 0x4000 to 0xFFFF
    RegisterSet main;
    RegisterSet alternate;                     // AF', BC', DE', HL'
    std::uint16_t ix = 0, iy = 0, sp = 0, pc = 0;
    std::uint8_t i = 0, r = 0;                 // r with its bit 7
    std::uint8_t im = 0;                       // 0, 1 or 2
    bool iff1 = false, iff2 = false;
    std::uint8_t border = 0;                   // 0 to 7
    // The CPU is running a HALT: pc holds the HALT's own address, so that
    // going on from pc halts again until an interrupt. False where a format
    // does not say.
    bool halted = false;
    // Only where the snapshot holds an AY's registers.
    std::optional<AyState> ay;

    // The byte at `address`, which must lie in RAM (0x4000 to 0xFFFF).
    std::uint8_t& byte_at(unsigned address) { return ram[address - ram_start]; }
    std::uint8_t byte_at(unsigned address) const { return ram[address - ram_start]; }
    bool operator==(const MachineState&) const = default;
};

}  // namespace tape::turbo
