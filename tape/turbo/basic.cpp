#include "basic.h"

#include <algorithm>
#include <string>

namespace tape::turbo {

Bytes basic_line(unsigned number, ByteView tokens) {
    const std::size_t length = tokens.size() + 1;
    Bytes line(4 + length);
    line[0] = std::uint8_t(number >> 8);
    line[1] = std::uint8_t(number);
    line[2] = std::uint8_t(length);
    line[3] = std::uint8_t(length >> 8);
    std::copy(tokens.begin(), tokens.end(), line.begin() + 4);
    line.back() = token::enter;
    return line;
}

Bytes val_number(unsigned value) {
    Bytes tokens{token::val, '"'};
    for (const char c : std::to_string(value)) tokens.push_back(std::uint8_t(c));
    tokens.push_back('"');
    return tokens;
}

}  // namespace tape::turbo
