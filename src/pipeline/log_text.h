// Text that goes into the log panel, one line per report.
#pragma once

#include <string>
#include <string_view>

namespace havrelin {

// `text` (UTF-8) with every control character shown escaped ("\n", "\t",
// "\r", "\x1b", "\u0085"), so that a path or a tool's message holding a line
// break stays on its report's one line and cannot pass for another line of
// the log. A byte that is no part of valid UTF-8 shows as "\xff".
std::string printable(std::string_view text);

}  // namespace havrelin
