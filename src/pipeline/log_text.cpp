#include "log_text.h"

namespace havrelin {

QString printable(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'\n') {
            shown += "\\n";
        } else if (code == u'\t') {
            shown += "\\t";
        } else if (code == u'\r') {
            shown += "\\r";
        } else if (code < 0x20 || code == 0x7F) {
            shown += QString("\\x%1").arg(unsigned(code), 2, 16, QChar(u'0'));
        } else if ((code >= 0x80 && code < 0xA0) || code == 0x2028 || code == 0x2029) {
            // C1 controls and the Unicode line and paragraph separators break
            // lines in a text view too.
            shown += QString("\\u%1").arg(unsigned(code), 4, 16, QChar(u'0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace havrelin
