// A whole 48K machine state as a turbo tape: LOAD "" loads our loader, which
// loads all the RAM and puts back every register, and the program runs on
// from the instant the state was taken.
#pragma once

#include "machine_state.h"
#include "turbo.h"

#include <array>
#include <vector>

namespace tape::turbo {

// The bytes just below the state's SP that the loader's tail runs in: the
// only ones it does not put back. Their last two hold the PC, as an
// interrupt at that instant would have pushed it.
inline constexpr unsigned state_tail_size = 44;

// Where the loader of `state` lives while it loads, and what it loads there.
struct StatePlan {
    unsigned base = 0;              // its page: it takes from here to base + footprint
    unsigned footprint = 0;
    unsigned tail_at = 0;           // the tail's first byte; it ends at the state's SP
    std::vector<SentBlock> sent;    // all the RAM but the loader's and the tail's bytes
};

// Throws NotTurboable, in one line, for a state the loader cannot put back.
StatePlan plan_state(const MachineState& state);

// The tape, for WAV or live playback at `rate`, that loads `state` into a 48K
// Spectrum after LOAD "": the RAM, every register, IM, IFF, the border and a
// HALT at work, all but the state_tail_size bytes below SP. Throws
// NotTurboable (IFF1 not IFF2, no room below SP, ...). `name` (ten
// characters) is the program's, which the ROM shows as it loads the loader.
inline constexpr std::array<std::uint8_t, 10> snapshot_name{'s', 'n', 'a', 'p', 's',
                                                           'h', 'o', 't', ' ', ' '};
Tape state_tape(const MachineState& state, unsigned rate, Speed speed,
                ByteView name = snapshot_name);

}  // namespace tape::turbo
