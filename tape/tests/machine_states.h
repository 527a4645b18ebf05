// Machine states that the snapshot and emulator tests start from, and what
// tells two of them apart.
#pragma once

#include "machine_state.h"
#include "turbo_program.h"

#include <algorithm>
#include <sstream>
#include <string>

namespace tape::testing {

// A state with registers that differ from each other, an SP and a PC in RAM
// and RAM that gives the .z80 run-length code its awkward cases: runs longer
// than 255, 0xED twice, a lone 0xED before a run, 0xED as a page's last
// byte, among pseudo-random bytes that do not pack. `seed` varies registers
// and bytes. Not halted.
inline turbo::MachineState sample_state(std::uint32_t seed) {
    turbo::MachineState state;
    const Bytes ram = pseudo_random(turbo::ram_size, seed);
    std::copy(ram.begin(), ram.end(), state.ram.begin());
    for (std::size_t at = 0; at < turbo::ram_size; at += 1024) {
        std::fill_n(state.ram.begin() + std::ptrdiff_t(at), 300, 0);
        state.ram[at + 400] = state.ram[at + 401] = 0xED;
        state.ram[at + 500] = 0xED;
        std::fill_n(state.ram.begin() + std::ptrdiff_t(at + 501), 6, 0x41);
    }
    for (const std::size_t page_end : {0x3FFF, 0x7FFF, 0xBFFF}) state.ram[page_end] = 0xED;

    const Bytes r = pseudo_random(32, seed ^ 0x9E3779B9u);
    const auto word = [&r](std::size_t at) { return std::uint16_t(r[at] | r[at + 1] << 8); };
    state.main = {word(0), word(2), word(4), word(6)};
    state.alternate = {word(8), word(10), word(12), word(14)};
    state.ix = word(16);
    state.iy = word(18);
    state.sp = std::uint16_t(0x5000 + word(20) % 0xA000);
    state.pc = std::uint16_t(0x6000 + word(22) % 0x9000);
    state.i = r[24];
    state.r = r[25];
    state.im = r[26] % 3;
    state.iff1 = r[27] & 1;
    state.iff2 = r[27] & 2;
    state.border = r[28] & 7;
    return state;
}

// What differs between `got` and `want`, one field after another, and the
// first RAM byte that differs with the count of those that do; empty when
// they are the same.
inline std::string differences(const turbo::MachineState& got, const turbo::MachineState& want) {
    std::ostringstream out;
    const auto field = [&out](const char* name, unsigned a, unsigned b) {
        if (a != b) out << name << " is " << hex(a) << ", not " << hex(b) << "; ";
    };
    field("AF", got.main.af, want.main.af), field("BC", got.main.bc, want.main.bc);
    field("DE", got.main.de, want.main.de), field("HL", got.main.hl, want.main.hl);
    field("AF'", got.alternate.af, want.alternate.af);
    field("BC'", got.alternate.bc, want.alternate.bc);
    field("DE'", got.alternate.de, want.alternate.de);
    field("HL'", got.alternate.hl, want.alternate.hl);
    field("IX", got.ix, want.ix), field("IY", got.iy, want.iy);
    field("SP", got.sp, want.sp), field("PC", got.pc, want.pc);
    field("I", got.i, want.i), field("R", got.r, want.r), field("IM", got.im, want.im);
    field("IFF1", got.iff1, want.iff1), field("IFF2", got.iff2, want.iff2);
    field("border", got.border, want.border), field("halted", got.halted, want.halted);
    if (got.ay != want.ay) out << "the AY's registers differ; ";
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < turbo::ram_size; ++i)
        if (got.ram[i] != want.ram[i] && wrong++ == 0)
            out << "RAM at " << hex(turbo::ram_start + i) << " is " << hex(got.ram[i], 2) << ", not "
                << hex(want.ram[i], 2);
    if (wrong) out << " (" << wrong << " bytes differ)";
    return out.str();
}

}  // namespace tape::testing
