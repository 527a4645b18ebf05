// What the original 48K ROM leaves in the Z80's registers, where opense-basic
// leaves other values, at the instant its BASIC hands control to the program's
// code in RAM (USR's jump, or the statement loop's jump into code in a line).
#pragma once

#include "machine_state.h"

#include <cstdint>

namespace tape::turbo {

// The I register each ROM's start-up sets; the BASIC never changes it.
inline constexpr std::uint8_t opense_i = 0x06, original_i = 0x3F;
// D'E', the calculator's next literal, as each ROM's calculator leaves it
// after the expression that USR or the statement loop comes from.
inline constexpr std::uint16_t opense_calculator_de = 0x3670, original_calculator_de = 0x369B;

// Rewrites, in `state` at that instant, the registers known to differ: I and
// D'E', each only where it holds opense-basic's value (another ROM, or a
// program that set it, keeps its own). A loader that decodes itself with I
// or with D'E' (Speedlock's, among others) decodes then as on the original
// ROM. A, F, BC, DE, HL, IX, IY and the rest of the alternate set are left
// as they are: the two ROMs leave them alike there. R is left too: it counts
// every instruction since power on, which no ROM's code fixes.
// True where something changed.
inline bool hand_over_as_original_rom(MachineState& state) {
    const bool i_changes = state.i == opense_i, de_changes = state.alternate.de == opense_calculator_de;
    if (i_changes) state.i = original_i;
    if (de_changes) state.alternate.de = original_calculator_de;
    return i_changes || de_changes;
}

}  // namespace tape::turbo
