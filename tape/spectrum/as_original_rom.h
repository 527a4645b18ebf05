// Where opense-basic runs a tape's program otherwise than the original 48K
// ROM, in ways known whatever the program: the registers at the instant its
// BASIC hands control to the program's code in RAM (USR's jump, or the
// statement loop's jump into code in a line), the characters its
// interpreter skips in a line, what PEEK reads of the printer buffer, and
// places in the original's code that programs call for what they do there.
// The capture makes each as the original's.
#pragma once

#include "machine_state.h"

#include <array>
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

// SKIP-OVER, which the interpreter's GET-CHAR and NEXT-CHAR call for each
// character of a line it reads: a control code or a space is passed over
// (carry set on return). The original ROM passes over every code below 21h
// but ENTER; opense-basic's stops at 00h to 05h and 18h to 1Fh, and reports
// "C Nonsense in BASIC" where a line holds one (a loader's line hidden
// behind NUL bytes and colour codes). Its routine's place, and its first
// bytes, by which the capture knows the ROM it runs on for opense-basic.
inline constexpr std::uint16_t opense_skip_over = 0x007D;
inline constexpr std::array<std::uint8_t, 7> opense_skip_over_starts = {0xFE, 0x20, 0x37, 0xC8,
                                                                         0xFE, 0x18, 0xD0};
// Whether the original ROM passes over `code` where opense-basic does not.
inline bool only_the_original_skips(std::uint8_t code) {
    return code <= 0x05 || (code >= 0x18 && code <= 0x1F);
}

// The original ROM's RET at the end of its interrupt routine, which a
// program calls as a routine that does nothing: a channel's output pointed
// there (POKE 23739,82: POKE 23740,0) hides what LOAD prints. opense-basic
// holds two bytes of data there, after its own RET, that run into its error
// routine (a report of no meaning). Its place, and opense-basic's bytes from
// its RET on.
inline constexpr std::uint16_t original_lone_ret = 0x0052;
inline constexpr std::array<std::uint8_t, 3> opense_bytes_at_lone_ret = {0xC9, 0x4A, 0x47};
inline constexpr std::uint16_t opense_bytes_at_lone_ret_from = 0x0050;

// The interrupt routine entered one byte in, past its first PUSH (a
// program's CALL 0039h): it counts the frame and scans the keyboard, then
// pops the call's return address and returns to the caller's caller. The
// original ROM pushes AF, then HL, so the address lands in AF and HL is
// kept; opense-basic pushes them the other way round, so the address lands
// in HL. Its place and its place past the PUSH, opense-basic's first two
// bytes (PUSH HL: PUSH AF), and the place of opense-basic's RET that ends it.
inline constexpr std::uint16_t interrupt_routine = 0x0038, interrupt_routine_past_push = 0x0039;
inline constexpr std::array<std::uint8_t, 2> opense_interrupt_routine_starts = {0xE5, 0xF5};
inline constexpr std::uint16_t opense_interrupt_routine_ret = 0x0050;
// `state` at that RET, entered past the PUSH with `hl` in HL, as the
// original's leaves it: the address popped in AF, HL as it was.
inline void end_interrupt_routine_as_the_original(MachineState& state, std::uint16_t hl) {
    state.main.af = state.main.hl;
    state.main.hl = hl;
}

// PEEK of the printer buffer, which the original ROM's start-up leaves
// clear and opense-basic's fills with code of its own: a BASIC that tells
// the 48K from the 128K by PEEK 23296 (0 on a 48K) takes the 128K's way,
// and stops at its PLAY with "C Nonsense in BASIC". opense-basic's bytes
// from PEEK's read of the byte on (LD A,(BC): JP STACK-A).
inline constexpr std::array<std::uint8_t, 4> opense_peek_read_starts = {0x0A, 0xC3, 0x28, 0x2D};
// `state` at that read, made as the original's makes it of a byte nothing
// wrote since the start-up: 0 in A, the read passed over; true.
inline bool peek_clear_byte_as_the_original(MachineState& state) {
    state.main.af &= 0x00FF;
    state.pc = std::uint16_t(state.pc + 1);
    return true;
}

// `state` returned from as a RET returns; true.
inline bool return_now(MachineState& state) {
    state.pc = std::uint16_t(state.byte_at(state.sp) | state.byte_at(state.sp + 1u) << 8);
    state.sp = std::uint16_t(state.sp + 2);
    return true;
}

// `state` at opense-basic's SKIP-OVER with such a code in A, returned from
// as the original's returns: carry set, the character passed over (its
// caller moves on to the next), A, HL and CH_ADD as they were; true.
inline bool skip_as_the_original(MachineState& state) {
    state.main.af |= 0x0001;
    return return_now(state);
}

}  // namespace tape::turbo
