#include "load_messages.h"

#include "emulator.h"
#include "keywords.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace tape::turbo {
namespace {

constexpr unsigned rows = 24, columns = 32, chars = 23606;
// The controls a name may hold: INK to OVER take a parameter and print
// nothing; a backspace moves the print position back; AT moves it to the
// row and column its two parameters give.
constexpr std::uint8_t backspace = 0x08, ink = 0x10, inverse_code = 0x14, over = 0x15, at_code = 0x16;
constexpr unsigned rom_font_chars = 0x3C00;  // CHARS while the ROM font is in use

// Each ROM's words before a header's name, by the header's type.
constexpr std::string_view opense_words[] = {"Basic: ", "Numeric array: ", "String array: ",
                                             "Code: "};
constexpr std::string_view original_words[] = {"Program: ", "Number array: ",
                                               "Character array: ", "Bytes: "};

// The keywords opense-basic spells otherwise than the original ROM does (its
// spacing around keywords is the original's).
std::string_view opense_keyword(std::uint8_t token) {
    switch (token) {
    case 0xCF: return "DIR";    // CAT
    case 0xD9: return "PEN";    // INK
    case 0xEC: return "GOTO";   // GO TO
    case 0xED: return "GOSUB";  // GO SUB
    case 0xFF: return "CALL";   // COPY
    default: return keyword(token);
    }
}

// Characters as printed: each one's code and whether it is inverse.
struct Printed {
    std::vector<std::uint8_t> codes;
    std::vector<bool> inverse;
    void add(std::uint8_t code, bool inverted) {
        codes.push_back(code);
        inverse.push_back(inverted);
    }
};

// A header's `name` as the original ROM prints it, from `printed`, the way
// opense-basic printed it: the same but for the keywords each spells its
// own way. None where the name holds what the two cannot be matched by
// (a control code that moves the print position, graphics).
std::optional<Printed> as_original_rom_prints(std::span<const std::uint8_t> name,
                                              const Printed& printed) {
    Printed out;
    std::size_t at = 0;
    const auto printed_at = [&](std::string_view text) {
        return at + text.size() <= printed.codes.size() &&
               std::equal(text.begin(), text.end(), printed.codes.begin() + std::ptrdiff_t(at));
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::uint8_t code = name[i];
        if (code >= ink && code <= over) {
            ++i;
            continue;
        }
        if (code < ' ' || (code >= 0x80 && code < first_keyword)) return std::nullopt;
        // Spaces at the end left blank cells blank: the message ends before them.
        if (code == ' ' && at == printed.codes.size()) continue;
        const char literal = char(code);
        const std::string_view opense = code < 0x80 ? std::string_view(&literal, 1) : opense_keyword(code);
        const std::string_view original = code < 0x80 ? opense : keyword(code);
        // The spaces the ROM puts around a keyword.
        while (!printed_at(opense) && at < printed.codes.size() && printed.codes[at] == ' ') {
            out.add(' ', printed.inverse[at]);
            ++at;
        }
        if (!printed_at(opense)) return std::nullopt;
        for (const char c : original) out.add(std::uint8_t(c), printed.inverse[at]);
        at += opense.size();
    }
    for (; at < printed.codes.size(); ++at) out.add(printed.codes[at], printed.inverse[at]);
    return out;
}

unsigned cell_address(unsigned row, unsigned column, unsigned line) {
    return 0x4000 | (row & 0x18) << 8 | (row & 7) << 5 | line << 8 | column;
}

ScreenCell cell_at(const MachineState& state, unsigned row, unsigned column) {
    ScreenCell cell;
    for (unsigned line = 0; line < 8; ++line)
        cell.lines[line] = state.byte_at(cell_address(row, column, line));
    cell.attribute = state.byte_at(0x5800 + row * columns + column);
    return cell;
}

void put_cell(MachineState& state, unsigned row, unsigned column, const ScreenCell& cell) {
    for (unsigned line = 0; line < 8; ++line)
        state.byte_at(cell_address(row, column, line)) = cell.lines[line];
    state.byte_at(0x5800 + row * columns + column) = cell.attribute;
}

ScreenCell glyph_cell(const RomFont& font, std::uint8_t code, std::uint8_t attribute,
                      bool inverse = false) {
    ScreenCell cell;
    std::copy_n(font.begin() + (code - 32) * 8, 8, cell.lines.begin());
    if (inverse)
        for (std::uint8_t& line : cell.lines) line = std::uint8_t(~line);
    cell.attribute = attribute;
    return cell;
}

unsigned word_at(const MachineState& state, unsigned address) {
    return state.byte_at(address) | unsigned(state.byte_at(address + 1)) << 8;
}

// A message's text on the screen: from its column, the original ROM's
// characters, and how many cells opense-basic's took.
struct Reading {
    unsigned column = 0;
    Printed original;
    std::size_t opense_length = 0;
};

// The character whose glyph in `font` a cell shows, plain or inverse, in
// `attribute`.
std::optional<std::pair<std::uint8_t, bool>> glyph_at(const MachineState& state, unsigned row,
                                                      unsigned column, std::uint8_t attribute,
                                                      const RomFont& font) {
    const ScreenCell cell = cell_at(state, row, column);
    for (unsigned code = 32; code < 128; ++code)
        for (const bool inverse : {false, true})
            if (glyph_cell(font, std::uint8_t(code), attribute, inverse) == cell)
                return std::pair{std::uint8_t(code), inverse};
    return std::nullopt;
}

// The message as the changed cells from `first` to `end` show it: one
// glyph a cell, the ROM's words, then the name as the ROM printed it
// (keywords spelled out, inverse after an INVERSE 1 in it).
std::optional<Reading> read_as_printed(const MachineState& now, unsigned row, unsigned first,
                                       unsigned end, std::uint8_t type,
                                       std::span<const std::uint8_t, 10> name, const RomFont& font) {
    const std::uint8_t attribute = cell_at(now, row, first).attribute;
    Printed printed;
    for (unsigned column = first; column < end; ++column) {
        const auto glyph = glyph_at(now, row, column, attribute, font);
        if (!glyph) return std::nullopt;
        printed.add(glyph->first, glyph->second);
    }
    const std::string_view words = opense_words[type];
    if (printed.codes.size() < words.size() ||
        !std::equal(words.begin(), words.end(), printed.codes.begin()))
        return std::nullopt;
    const auto words_end = printed.inverse.begin() + std::ptrdiff_t(words.size());
    if (std::find(printed.inverse.begin(), words_end, true) != words_end) return std::nullopt;
    Printed printed_name;
    printed_name.codes.assign(printed.codes.begin() + std::ptrdiff_t(words.size()), printed.codes.end());
    printed_name.inverse.assign(words_end, printed.inverse.end());
    const auto original_name = as_original_rom_prints(name, printed_name);
    if (!original_name) return std::nullopt;
    Reading reading{first, {}, printed.codes.size()};
    for (const char c : original_words[type]) reading.original.add(std::uint8_t(c), false);
    for (std::size_t i = 0; i < original_name->codes.size(); ++i)
        reading.original.add(original_name->codes[i], original_name->inverse[i]);
    return reading;
}

// What a message leaves on its row from `column`, the print position:
// `words`, then the name, each character where the position stands, which
// then moves on; a backspace moves it back; the INK to OVER controls take
// their parameter and print nothing (INVERSE 1 inverts what follows); a
// keyword prints as the ROM spells it (opense-basic's where `opense`), with
// the spaces around it that `spacing` says, two bits a keyword in turn (a
// space before it, a space after). At the row's start opense-basic's
// backspace leaves the position where it is; the original's goes up a row,
// which is not followed here, nor anything else that leaves the row.
std::optional<Printed> printed_with_backspaces(std::string_view words,
                                               std::span<const std::uint8_t, 10> name,
                                               unsigned column, bool opense, unsigned spacing) {
    Printed out;
    std::size_t at = 0;
    bool inverse = false;
    const auto put = [&](std::uint8_t code) {
        if (column + at >= columns) return false;
        if (at == out.codes.size()) {
            out.add(code, inverse);
        } else {
            out.codes[at] = code;
            out.inverse[at] = inverse;
        }
        ++at;
        return true;
    };
    const auto put_all = [&](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [&](char c) { return put(std::uint8_t(c)); });
    };
    put_all(words);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::uint8_t code = name[i];
        if (code == backspace) {
            if (at > 0) {
                --at;
            } else if (!opense || column > 0) {
                return std::nullopt;
            }
        } else if (code >= ink && code <= over) {
            if (++i == name.size() || (code == inverse_code && name[i] > 1)) return std::nullopt;
            if (code == inverse_code) inverse = name[i] == 1;
        } else if (code >= first_keyword) {
            const bool before = spacing & 1, after = spacing & 2;
            spacing >>= 2;
            if ((before && !put(' ')) || !put_all(opense ? opense_keyword(code) : keyword(code)) ||
                (after && !put(' ')))
                return std::nullopt;
        } else if (code < ' ' || code >= 0x80 || !put(code)) {
            return std::nullopt;
        }
    }
    return out;
}

// A message whose name moves the print position back over what it printed
// (to hide the name, say): followed from the start of the row, where each
// ROM's message begins with a new line, for each ROM's words, and taken where
// opense-basic's agrees with every cell the screen shows changed. The spaces
// around the keywords in it are those that agree (each ROM puts the same
// there); where more than one way agrees, it is taken only where all leave
// the same text in the original's.
std::optional<Reading> read_with_backspaces(const MachineState& now, unsigned row, unsigned end,
                                            std::uint8_t type,
                                            std::span<const std::uint8_t, 10> name,
                                            const RomFont& font) {
    constexpr unsigned column = 0;
    const std::uint8_t attribute = cell_at(now, row, column).attribute;
    std::vector<std::optional<std::pair<std::uint8_t, bool>>> shown;
    for (unsigned c = column; c < columns; ++c) shown.push_back(glyph_at(now, row, c, attribute, font));
    const auto keywords = unsigned(std::count_if(name.begin(), name.end(),
                                                 [](std::uint8_t code) { return code >= first_keyword; }));
    std::optional<Reading> out;
    for (unsigned spacing = 0; spacing < 1u << 2 * keywords; ++spacing) {
        const auto opense = printed_with_backspaces(opense_words[type], name, column, true, spacing);
        const auto original = printed_with_backspaces(original_words[type], name, column, false, spacing);
        if (!opense || !original || end > column + opense->codes.size()) continue;
        bool agrees = true;
        for (std::size_t i = 0; agrees && i < opense->codes.size(); ++i)
            agrees = shown[i] == std::pair{opense->codes[i], bool(opense->inverse[i])};
        if (!agrees) continue;
        if (out && (out->original.codes != original->codes || out->original.inverse != original->inverse ||
                    out->opense_length != opense->codes.size()))
            return std::nullopt;
        out = Reading{column, *original, opense->codes.size()};
    }
    return out;
}

// The message that opense-basic's LOAD printed for `header` between
// `before` and `now`, as the screen shows it: one row of characters in the
// ROM font or the program's own (CHARS in RAM), plain or with OVER 1, on the
// upper screen's last row where the screen scrolled up for it. Printed over
// one of the `earlier` messages where it stood (a program
// that prints each load's message in the same place), the cells they share
// are the same, and the message is read over the earlier one's cells.
std::optional<LoadMessage> read_message(const MachineState& before, const MachineState& now,
                                        const std::array<std::uint8_t, 17>& header,
                                        const RomFont& rom_font, const std::vector<LoadMessage>& earlier) {
    constexpr unsigned last_row = 21;  // the upper screen's
    const std::uint8_t type = header[0];
    if (type > 3) return std::nullopt;
    // The ROM's font, or one of the program's own in RAM, which both ROMs
    // print with alike.
    const unsigned font_at = word_at(now, chars) + 256;
    std::optional<RomFont> own_font;
    if (font_at != rom_font_chars + 256) {
        if (font_at < ram_start || font_at + 96 * 8 > 0x10000) return std::nullopt;
        own_font.emplace();
        for (unsigned i = 0; i < own_font->size(); ++i) (*own_font)[i] = now.byte_at(font_at + i);
    }
    const RomFont& font = own_font ? *own_font : rom_font;
    // A message on the upper screen's last line comes after the screen has
    // scrolled up, by one line or two (from a print position below it).
    unsigned scrolled = 0;
    for (unsigned lines = 1; lines <= 2 && scrolled == 0; ++lines) {
        bool shifted = true;
        for (unsigned row = 0; shifted && row + lines <= last_row; ++row)
            for (unsigned column = 0; shifted && column < columns; ++column)
                shifted = cell_at(now, row, column) == cell_at(before, row + lines, column);
        if (shifted) scrolled = lines;
    }
    // The cells as they were just before the message: on a scrolled screen,
    // the rows moved up, and below them the lines the ROM cleared, as the
    // cells the message left alone show.
    const LoadMessage* under = nullptr;
    const auto before_cell = [&](unsigned row, unsigned column) {
        if (under && row == under->row && column >= under->column &&
            column < under->column + under->before.size())
            return under->before[column - under->column];
        if (scrolled == 0 || row > last_row) return cell_at(before, row, column);
        if (row + scrolled <= last_row) return cell_at(before, row + scrolled, column);
        ScreenCell blank;
        blank.attribute = cell_at(now, row, columns - 1).attribute;
        return blank;
    };
    std::vector<std::pair<unsigned, unsigned>> changed;
    for (unsigned row = 0; row < rows; ++row)
        for (unsigned column = 0; column < columns; ++column)
            if (before_cell(row, column) != cell_at(now, row, column)) changed.emplace_back(row, column);
    if (changed.empty()) return std::nullopt;

    // The message's row: the one row whose changed cells read as it (the
    // program may draw elsewhere meanwhile, from its interrupt).
    LoadMessage message;
    std::optional<Reading> reading;
    // A name that moves the print position with AT prints the rest of
    // itself there, the same in both ROMs where it holds plain characters
    // alone: the message on the words' row ends at the AT.
    std::array<std::uint8_t, 10> on_row;
    std::copy_n(header.begin() + 1, on_row.size(), on_row.begin());
    const auto moved = std::find(on_row.begin(), on_row.end(), at_code);
    if (moved < on_row.end() - 2 && std::all_of(moved + 3, on_row.end(), [](std::uint8_t code) {
            return code >= ' ' && code < 0x80;
        }))
        std::fill(moved, on_row.end(), std::uint8_t(' '));
    const std::span<const std::uint8_t, 10> name(on_row);
    for (std::size_t at = 0; at < changed.size();) {
        const unsigned row = changed[at].first, first = changed[at].second;
        unsigned end = first;
        for (; at < changed.size() && changed[at].first == row; ++at) end = changed[at].second + 1;
        const auto read = [&](unsigned from, unsigned to) {
            return std::find(name.begin(), name.end(), backspace) == name.end()
                       ? read_as_printed(now, row, from, to, type, name, font)
                       : read_with_backspaces(now, row, to, type, name, font);
        };
        auto in_row = read(first, end);
        // The words' last space, where nothing follows it on the row (a
        // name moved away by AT), left a blank cell blank.
        const auto words_end = unsigned(first + opense_words[type].size());
        if (!in_row && end < words_end && words_end <= columns) in_row = read(first, words_end);
        const LoadMessage* under_row = nullptr;
        if (!in_row && scrolled == 0)
            for (const LoadMessage& e : earlier) {
                const auto e_end = unsigned(e.column + e.printed.size());
                if (e.row != row || e.column > first || end > e_end) continue;
                // Read to the end of the cells opense-basic's words took,
                // which may be fewer than the earlier message kept.
                for (unsigned to = e_end; !in_row && to >= end && to > e.column; --to)
                    in_row = read(e.column, to);
                if (in_row) under_row = &e;
                break;
            }
        // Printed with OVER 1, each cell's pixels the glyph's over those
        // before it.
        bool over_row = false;
        if (!in_row && scrolled == 0) {
            MachineState glyphs = now;
            for (unsigned column = 0; column < columns; ++column) {
                ScreenCell cell = cell_at(now, row, column);
                const ScreenCell under_cell = before_cell(row, column);
                for (unsigned line = 0; line < 8; ++line) cell.lines[line] ^= under_cell.lines[line];
                cell.attribute = 0;
                put_cell(glyphs, row, column, cell);
            }
            in_row = read_as_printed(glyphs, row, first, std::max(end, std::min(words_end, columns)), type,
                                     name, font);
            over_row = in_row.has_value();
        }
        if (!in_row) continue;
        if (reading) return std::nullopt;
        reading = in_row;
        message.row = row;
        message.over = over_row;
        message.own_font = own_font;
        under = under_row;
    }
    if (!reading) return std::nullopt;
    message.column = reading->column;
    message.scrolled = scrolled;
    message.attribute = cell_at(now, message.row, message.column).attribute;
    message.text = reading->original.codes;
    message.inverse = reading->original.inverse;
    const unsigned length = unsigned(std::max(reading->opense_length, message.text.size()));
    if (message.column + length > columns) return std::nullopt;
    for (unsigned i = 0; i < length; ++i) {
        message.before.push_back(before_cell(message.row, message.column + i));
        message.printed.push_back(cell_at(now, message.row, message.column + i));
    }
    return message;
}

}  // namespace

void LoadMessageWatch::step(const spectrum::Machine& machine) {
    const unsigned pc = machine.pc();
    if (pc == rom_loader_start) {
        loader_entered(machine);
    } else if (header_read_ && !header_read_->header && (pc < rom_loader_start || pc >= rom_loader_end)) {
        // The header as it came, before LOAD moves the workspace it lies in.
        header_read_->header.emplace();
        std::copy_n(machine.memory().begin() + header_read_->header_at, 17,
                    header_read_->header->begin());
    }
}

void LoadMessageWatch::loader_entered(const spectrum::Machine& machine) {
    const MachineState now = machine.state();
    if (header_read_ && header_read_->header) {
        if (auto message = read_message(header_read_->before, now, *header_read_->header, font_, messages_)) {
            // The messages before it went up with the screen, or off it, or
            // it was printed over them.
            std::erase_if(messages_, [&](const LoadMessage& earlier) {
                return earlier.row < message->scrolled ||
                       (message->scrolled == 0 && earlier.row == message->row &&
                        earlier.column < message->column + message->printed.size() &&
                        message->column < earlier.column + earlier.printed.size());
            });
            for (LoadMessage& earlier : messages_) earlier.row -= message->scrolled;
            messages_.push_back(*message);
        }
    }
    header_read_.reset();
    // LD-BYTES reading a header: flag 0, 17 bytes, carry set for LOAD.
    if (now.main.af >> 8 == 0 && (now.main.af & 1) && now.main.de == 17 && now.ix >= ram_start &&
        now.ix + 17 <= 0x10000)
        header_read_ = HeaderRead{now.ix, now, {}};
}

std::vector<RomFontCell> redraw_for_original_rom(MachineState& state,
                                                 const std::vector<LoadMessage>& messages,
                                                 const RomFont& font) {
    std::vector<RomFontCell> cells;
    std::vector<bool> drawn(rows * columns, false);
    for (const LoadMessage& message : messages) {
        bool whole = true;
        for (unsigned i = 0; whole && i < message.printed.size(); ++i)
            whole = cell_at(state, message.row, message.column + i) == message.printed[i];
        if (!whole) continue;
        const std::vector<std::uint8_t>& text = message.text;
        if (message.over || message.own_font) {
            // Drawn here alone: the loader draws plain cells in the user's
            // ROM font. Over what lay under it, the colours stay where the
            // message left them (INK 8 and PAPER 8), else are the message's.
            const RomFont& glyphs = message.own_font ? *message.own_font : font;
            const bool colours_kept = std::equal(
                message.printed.begin(), message.printed.end(), message.before.begin(),
                [](const ScreenCell& a, const ScreenCell& b) { return a.attribute == b.attribute; });
            for (unsigned i = 0; i < message.printed.size(); ++i) {
                ScreenCell cell = message.before[i];
                if (i < text.size()) {
                    const ScreenCell glyph = glyph_cell(glyphs, text[i], 0, message.inverse[i]);
                    for (unsigned line = 0; line < 8; ++line)
                        cell.lines[line] = message.over ? cell.lines[line] ^ glyph.lines[line] : glyph.lines[line];
                    if (!colours_kept) cell.attribute = message.attribute;
                }
                put_cell(state, message.row, message.column + i, cell);
                drawn[message.row * columns + message.column + i] = true;
            }
            continue;
        }
        // A space is blank in every ROM's font: the state holds it as it is.
        std::vector<RomFontCell> with = cells;
        for (unsigned i = 0; i < text.size(); ++i)
            if (text[i] != ' ')
                with.push_back({message.row, message.column + i, text[i], message.inverse[i]});
        // Where the loader has no room left for the whole message, it is
        // drawn here alone: the glyphs of the two fonts differ only in a
        // few characters, which the last pass below hands to the loader.
        const bool listed = rom_font_cells_fit(with);
        if (listed) cells = with;
        // The original's words in the cells it prints, as opense-basic's
        // font would show them until the loader draws them with the user's;
        // the cells only opense-basic's longer words took, as they were.
        for (unsigned i = 0; i < message.printed.size(); ++i) {
            const unsigned column = message.column + i;
            put_cell(state, message.row, column,
                     i < text.size()
                         ? glyph_cell(font, text[i], message.attribute, message.inverse[i])
                         : message.before[i]);
            drawn[message.row * columns + column] = listed && i < text.size();
        }
    }
    for (unsigned row = 0; row < rows; ++row)
        for (unsigned column = 0; column < columns; ++column) {
            if (drawn[row * columns + column]) continue;
            const ScreenCell cell = cell_at(state, row, column);
            for (const char c : glyphs_that_differ) {
                const ScreenCell glyph = glyph_cell(font, std::uint8_t(c), cell.attribute);
                const ScreenCell inverse = glyph_cell(font, std::uint8_t(c), cell.attribute, true);
                if (cell != glyph && cell != inverse) continue;
                std::vector<RomFontCell> with = cells;
                with.push_back({row, column, std::uint8_t(c), cell == inverse});
                if (rom_font_cells_fit(with)) cells = with;
                break;
            }
        }
    return cells;
}

}  // namespace tape::turbo
