// The text the ROM drew on the screen while a tape loaded on the emulated
// 48K, as the original 48K ROM draws it: the messages its LOAD prints for
// each header ("Program: name") in the original's wording, and every
// character in the glyphs of the user's own ROM font, which the state
// loader draws once the RAM is in.
#pragma once

#include "machine_state.h"
#include "state_loader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tape::spectrum {
class Machine;
}

namespace tape::turbo {

// The glyphs of characters 32 to 127 in the ROM a capture ran on.
using RomFont = std::array<std::uint8_t, 96 * 8>;

// A character cell of the screen: its eight pixel lines and its attribute.
struct ScreenCell {
    std::array<std::uint8_t, 8> lines{};
    std::uint8_t attribute = 0;
    bool operator==(const ScreenCell&) const = default;
};

// A header's message as opense-basic's LOAD printed it, in one row, with the
// ROM font and one attribute: the text the original ROM prints there, and
// the cells from its column on as they were before it and as it left them,
// as many as the longer wording takes.
struct LoadMessage {
    std::vector<std::uint8_t> text;       // in the original's words
    std::vector<bool> inverse;            // each of text's, as INVERSE in a name leaves it
    unsigned row = 0, column = 0;
    unsigned scrolled = 0;                // the lines the screen scrolled up for it
    bool over = false;                    // printed with OVER 1, over the cells before it
    std::optional<RomFont> own_font;      // the program's font in RAM it was printed in
    std::uint8_t attribute = 0;
    std::vector<ScreenCell> before, printed;
};

// The characters whose glyphs differ between opense-basic's font and the
// original ROM's: where one of these stands on the screen in opense-basic's
// glyph, the ROM drew it, and the user's ROM must draw it again.
inline constexpr std::string_view glyphs_that_differ = "adu{}~";
// Where the ROM's font begins: the glyph of character 32.
inline constexpr unsigned rom_font_start = 0x3D00;

// The ROM's LD-BYTES and the edge timing it calls, the same in both ROMs:
// running there is loading.
inline constexpr unsigned rom_loader_start = 0x0556, rom_loader_end = 0x0605;

// Watches the ROM's loader on the emulated machine, an instruction at a time:
// each time LD-BYTES is entered, the message printed since the last header
// it read, where it is one this can tell cell by cell: the screen scrolled
// up for it (by a line or two) or not, printed over the last message in its
// place, with OVER 1 over what the row held, or in a font of the program's
// own in RAM. Messages it cannot (printed over otherwise, graphics in the
// name) are left out, and stay on the screen as printed.
class LoadMessageWatch {
public:
    explicit LoadMessageWatch(const RomFont& font) : font_(font) {}
    void step(const spectrum::Machine& machine);
    const std::vector<LoadMessage>& messages() const { return messages_; }

private:
    void loader_entered(const spectrum::Machine& machine);
    struct HeaderRead {
        unsigned header_at;
        MachineState before;
        std::optional<std::array<std::uint8_t, 17>> header;  // once LD-BYTES has returned
    };
    RomFont font_;
    std::optional<HeaderRead> header_read_;
    std::vector<LoadMessage> messages_;
};

// `state`'s screen, taken on opense-basic's ROM with `font`, made ready for
// the original ROM: each of `messages` still whole on it is rewritten in the
// original's wording, and the cells the loader must draw with the user's
// ROM font are returned, the messages' first, then the characters whose
// glyph differs between the two ROMs, as many as the loader has room for.
std::vector<RomFontCell> redraw_for_original_rom(MachineState& state,
                                                 const std::vector<LoadMessage>& messages,
                                                 const RomFont& font);

}  // namespace tape::turbo
