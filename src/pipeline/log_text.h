// Text that goes into the log panel, one line per report.
#pragma once

#include <QString>

namespace havrelin {

// `text` with every control character shown escaped ("\n", "\t", "\r",
// "\x1b", "\u0085"), so that a path or a tool's message holding a line break
// stays on its report's one line and cannot pass for another line of the log.
QString printable(const QString& text);

}  // namespace havrelin
