// A whole 48K machine state as a turbo tape: LOAD "" loads our loader, which
// loads all the RAM and puts back every register, and the program runs on
// from the instant the state was taken.
#pragma once

#include "machine_state.h"
#include "turbo.h"

#include <array>
#include <vector>

namespace tape::turbo {

// The bytes the loader's tail runs from last: the only ones it does not put
// back. They go where the program writes before it reads (see
// WrittenFirst), or else just below the state's SP.
inline constexpr unsigned state_tail_size = 56;

// For each RAM byte from 4000h, whether the program, run on from the state,
// writes it before it reads it: what it held then cannot matter. Empty when
// not known.
using WrittenFirst = std::vector<bool>;
// How long a state is run on at most to find room for the tail among them.
inline constexpr double written_first_seconds = 20;

// A character the loader draws with the machine's own ROM font once the RAM
// is in, over the state's screen: text a ROM drew before the state was
// taken, which must look as the user's ROM draws it.
struct RomFontCell {
    unsigned row = 0, column = 0;  // of the screen's 24 rows of 32 cells
    std::uint8_t code = ' ';       // 32 to 127
    bool inverse = false;
};

// Whether state_tape has room for `cells`: 160 bytes, each run of cells
// adjacent in the list and on the screen taking its characters and three.
bool rom_font_cells_fit(const std::vector<RomFontCell>& cells);

// Where the loader of `state` lives while it loads, and what it loads there.
struct StatePlan {
    unsigned base = 0;              // its page: it takes from here to base + footprint
    unsigned footprint = 0;
    unsigned tail_at = 0;           // the tail's first byte
    std::vector<SentBlock> sent;    // all the RAM but the loader's and the tail's bytes
};

// Throws NotTurboable, in one line, for a state the loader cannot put back.
// The tail takes the highest run of `written_first` bytes it fits, above
// 8000h where one is, the nearest below SP first; else it ends at SP.
StatePlan plan_state(const MachineState& state, const WrittenFirst& written_first = {});

// The tape, for WAV or live playback at `rate`, that loads `state` into a 48K
// Spectrum after LOAD "": the RAM, every register, IM, IFF, the border, a
// HALT at work and the AY's registers where the state has them, all but the
// state_tail_size bytes of the tail (placed as plan_state places it), and
// `rom_font` drawn. Throws NotTurboable (IFF1 not IFF2, no room for the tail, ...), and
// std::invalid_argument for cells that do not fit. `name` (ten characters)
// is the program's, which the ROM shows as it loads the loader.
// `interrupt_first`: the state was taken as the Z80 took the frame's
// interrupt, which then comes first again, at the frame's start (where the
// tail lies clear of the stack), and not at some point of the frame.
inline constexpr std::array<std::uint8_t, 10> snapshot_name{'s', 'n', 'a', 'p', 's',
                                                           'h', 'o', 't', ' ', ' '};
Tape state_tape(const MachineState& state, unsigned rate, Speed speed,
                ByteView name = snapshot_name, const std::vector<RomFontCell>& rom_font = {},
                const WrittenFirst& written_first = {}, bool interrupt_first = false);

}  // namespace tape::turbo
