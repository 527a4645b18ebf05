// The command line of the tools on POSIX systems: arguments and streams are
// bytes already.
#include "cli_platform.h"

#include <unistd.h>

namespace tape::cli::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void prepare_standard_streams() {}

// A terminal outlives the programs run in it.
bool show_until_key_on_own_console(const std::string&) { return false; }

bool error_is_terminal() { return ::isatty(2) == 1; }

}  // namespace tape::cli::platform
