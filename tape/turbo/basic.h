// Writing the tokenised lines of our own BASIC loader.
#pragma once

#include "bytes.h"

#include <cstdint>

namespace tape::turbo {

// A tokenised line: its number, length, the tokens and the ENTER that ends it.
Bytes basic_line(unsigned number, ByteView tokens);

// The tokens of VAL "n": shorter than a literal with its hidden number.
Bytes val_number(unsigned value);

// The BASIC tokens our loader's lines are written with, by code.
namespace token {
inline constexpr std::uint8_t val = 0xB0, usr = 0xC0, rem = 0xEA, randomize = 0xF9, enter = 0x0D;
}

}  // namespace tape::turbo
