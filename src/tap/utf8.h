// Reading UTF-8 text one code point at a time, as names and log lines need.
#pragma once

#include <cstddef>
#include <string_view>

namespace havrelin {

// Length of the well-formed UTF-8 sequence that `text` starts with, or 0 when
// it starts with an invalid byte (or is empty). Overlong forms, surrogates and
// code points past U+10FFFF are invalid.
std::size_t utf8_sequence_length(std::string_view text);

// The code point of the well-formed sequence of `length` bytes at the start
// of `text` (utf8_sequence_length).
char32_t utf8_code_point(std::string_view text, std::size_t length);

}  // namespace havrelin
