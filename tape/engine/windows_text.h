// Text of the Windows API, which is UTF-16, as the UTF-8 the tools use
// everywhere else; only the files built for Windows include this.
#pragma once

#include <string>

namespace tape {

// `text` (zero-terminated) as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8_from_utf16(const wchar_t* text);

}  // namespace tape
