// Text of the Windows API, which is UTF-16, as the UTF-8 the tools use
// everywhere else; only the files built for Windows include this.
#pragma once

#include <string>
#include <string_view>

namespace tape {

// `text` (zero-terminated) as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8_from_utf16(const wchar_t* text);

// `text` (UTF-8) as the UTF-16 the Windows API takes; a byte that is not
// UTF-8 becomes U+FFFD.
std::wstring utf16_from_utf8(std::string_view text);

// `argument` as one word of a command line, as the C runtime's parser reads
// it back: quoted when it holds a blank or a quote or is empty, with the
// backslashes before a quote doubled.
std::wstring command_line_argument(const std::wstring& argument);

}  // namespace tape
