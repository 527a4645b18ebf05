// What the command line of the tools needs from the system, one source file
// per system (cli_posix.cpp, cli_windows.cpp).
#pragma once

#include <string>
#include <vector>

namespace tape::cli::platform {

// The arguments after the program name, as UTF-8 text: on Windows taken
// again from the UTF-16 command line, since `argv` holds them in the ANSI
// code page, where a name such as テープ.tzx arrives as ???.tzx.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes standard output and error take bytes as they are: the UTF-8 of
// messages, the WAV or TAP of `-o -`.
void prepare_standard_streams();

// Where the tool has a console window of its own, which closes as the tool
// ends (on Windows, a tool started from Explorer: no other process shares its
// console), writes `text` on it and waits for a key, and returns true; else
// (and on POSIX) returns false and writes nothing.
bool show_until_key_on_own_console(const std::string& text);

// Whether standard error is a terminal (a console), where a line may be
// written and then cleared.
bool error_is_terminal();

}  // namespace tape::cli::platform
