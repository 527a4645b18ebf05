// Runs one external tape tool and waits for it.
#pragma once

#include "platform.h"

#include <string>
#include <vector>

namespace havrelin {

using platform::ToolWait;

struct ToolResult {
    bool started = false;
    int exit_status = -1;  // when the tool exited by itself
    int signal = 0;        // when a signal ended it
    bool ended_early = false;  // because the window went away
    std::string error;     // why it did not start
    std::vector<std::string> messages;  // the non-empty lines it wrote to its standard
                                        // error, control characters escaped (printable)

    bool succeeded() const { return started && !ended_early && signal == 0 && exit_status == 0; }
};

// Starts `program`, looked up on the search path, with `arguments` as separate
// items and no shell in between, and waits for its end with no time limit
// (platform::run_process), the face keeping its windows painted through
// `wait`. Once wait.stop_requested turns true, the tool being waited for is
// ended with everything it started, and no other one starts.
ToolResult run_tool(const std::string& program, const std::vector<std::string>& arguments,
                    const ToolWait& wait = {});

// "tzxsplit -d '/a b/tzxsplit' x.tzx", quoted so that the words can be told apart.
std::string command_line(const std::string& program, const std::vector<std::string>& arguments);

// The line of a tool's messages that says why it failed: the last one, but
// for the hint to --help that follows a usage error.
std::string reason_given(const std::vector<std::string>& messages);

// One line saying why the tool failed: it did not start, its exit status, or
// the signal that ended it; then the tool's own reason (reason_given).
std::string describe_failure(const std::string& program, const std::vector<std::string>& arguments,
                             const ToolResult& result);

}  // namespace havrelin
