// The 48K BASIC's keywords as the original ROM spells them, by token.
#pragma once

#include <cstdint>
#include <string_view>

namespace tape::turbo {

// Turns a BASIC token byte into its keyword by subtracting the first token from it and indexing
// one table; the lookup has no range check, so callers first test that the byte is at least this
// value.
inline constexpr std::uint8_t first_keyword = 0xA5;  // RND; the last is COPY, 0xFF

// Position is the token, so order matters: 0xCF - 0xA5 = 42 gives "CAT". Entries carry no spaces
// around them; code that matches printed text handles those separately.
inline constexpr std::string_view keywords[] = {
    "RND",    "INKEY$", "PI",     "FN",       "POINT",  "SCREEN$", "ATTR",    "AT",
    "TAB",    "VAL$",   "CODE",   "VAL",      "LEN",    "SIN",     "COS",     "TAN",
    "ASN",    "ACS",    "ATN",    "LN",       "EXP",    "INT",     "SQR",     "SGN",
    "ABS",    "PEEK",   "IN",     "USR",      "STR$",   "CHR$",    "NOT",     "BIN",
    "OR",     "AND",    "<=",     ">=",       "<>",     "LINE",    "THEN",    "TO",
    "STEP",   "DEF FN", "CAT",    "FORMAT",   "MOVE",   "ERASE",   "OPEN #",  "CLOSE #",
    "MERGE",  "VERIFY", "BEEP",   "CIRCLE",   "INK",    "PAPER",   "FLASH",   "BRIGHT",
    "INVERSE", "OVER",  "OUT",    "LPRINT",   "LLIST",  "STOP",    "READ",    "DATA",
    "RESTORE", "NEW",   "BORDER", "CONTINUE", "DIM",    "REM",     "FOR",     "GO TO",
    "GO SUB", "INPUT",  "LOAD",   "LIST",     "LET",    "PAUSE",   "NEXT",    "POKE",
    "PRINT",  "PLOT",   "RUN",    "SAVE",     "RANDOMIZE", "IF",   "CLS",     "DRAW",
    "CLEAR",  "RETURN", "COPY"};
// 0x100 - 0xA5 = 91 entries, so 0xFF lands on the last; a missing one would fail here, though two
// swapped would not.
static_assert(std::size(keywords) == 0x100 - first_keyword);

// `token`'s keyword: 0xA5 to 0xFF.
constexpr std::string_view keyword(std::uint8_t token) { return keywords[token - first_keyword]; }

}  // namespace tape::turbo
