/*
 * Walks the text front to back, one UTF-8 sequence at a time, copying each unchanged or putting a
 * visible escape in its place.
 */
#include "log_text.h"

#include "utf8.h"

#include <cstdio>

namespace havrelin {
namespace {

std::string escaped(const char* format, unsigned code) {
    char text[16];
    std::snprintf(text, sizeof text, format, code);
    return text;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8_sequence_length(text);
        if (length == 0) {
            // Without the cast, a byte such as 0xff would sign-extend where char is signed and
            // print as "\xffffffff". Dropping one byte lets decoding resume at the next.
            shown += escaped("\\x%02x", static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        const char32_t code = utf8_code_point(text, length);
        if (code == U'\n') {
            shown += "\\n";
        } else if (code == U'\t') {
            shown += "\\t";
        } else if (code == U'\r') {
            shown += "\\r";
        } else if (code < 0x20 || code == 0x7F) {
            shown += escaped("\\x%02x", unsigned(code));
        } else if ((code >= 0x80 && code < 0xA0) || code == 0x2028 || code == 0x2029) {
            // C1 controls and the Unicode line and paragraph separators break
            // lines in a text view too.
            shown += escaped("\\u%04x", unsigned(code));
        } else {
            shown += text.substr(0, length);
        }
        // The length is nonzero here, so each pass shortens the text and the loop ends.
        text.remove_prefix(length);
    }
    return shown;
}

}  // namespace havrelin
