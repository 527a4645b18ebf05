// Reading a BASIC loader's tokens: what it clears, loads and starts; and
// writing the tokenised lines of our own loader.
#pragma once

#include "tzx.h"

#include <optional>
#include <string>
#include <vector>

namespace tape::turbo {

// Why a tape's program cannot be played through the turbo loader, in one line.
class NotTurboable : public TapeError {
public:
    using TapeError::TapeError;
};

enum class LoadKind { screen, code };

// One LOAD "name" SCREEN$ or LOAD "name" CODE [address[,length]].
struct BasicLoad {
    LoadKind kind = LoadKind::code;
    Bytes name;                        // the string, empty for ""
    std::optional<unsigned> address;
    std::optional<unsigned> length;
    unsigned line = 0;
};

struct BasicLoader {
    std::optional<unsigned> clear;     // CLEAR n
    // The statements before the loads that only set colours, print or poke,
    // and the CLEAR, in their order, each followed by ':'.
    Bytes before;
    std::vector<BasicLoad> loads;
    unsigned start = 0;                // USR n
    // The statement's tokens before USR: RANDOMIZE, PRINT or LET v=, so that
    // our loader starts the program from the same kind of statement.
    Bytes usr_statement;
    // What the BASIC does if the program returns: the rest of the USR's line
    // (from its ':') and the lines after it, as stored.
    Bytes after_usr_in_line;
    Bytes lines_after;
};

// Reads the program from line `autostart` on (from its first line when there
// is none): statements that set colours, print, poke or clear the screen,
// an optional CLEAR, LOAD "" SCREEN$ and LOAD "" CODE statements, then
// RANDOMIZE, PRINT or LET with USR; REM lines are passed over. Numbers in
// CLEAR, LOAD and USR are literals (their hidden value, as the ROM reads
// them) or VAL "digits". Throws NotTurboable for anything else.
BasicLoader read_basic_loader(ByteView program, std::optional<unsigned> autostart);

// A tokenised line: its number, length, the tokens and the ENTER that ends it.
Bytes basic_line(unsigned number, ByteView tokens);

// The tokens of VAL "n": shorter than a literal with its hidden number.
Bytes val_number(unsigned value);

// The BASIC tokens, by code.
namespace token {
inline constexpr std::uint8_t screen = 0xAA, code = 0xAF, val = 0xB0, usr = 0xC0, rem = 0xEA,
                              load = 0xEF, let = 0xF1, print = 0xF5, randomize = 0xF9,
                              clear = 0xFD, number = 0x0E, enter = 0x0D;
}

}  // namespace tape::turbo
