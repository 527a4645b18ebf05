// Runs one external tape tool and waits for it.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace havrelin {

struct ToolResult {
    bool started = false;
    int exit_status = -1;  // when the tool exited by itself
    int signal = 0;        // when a signal ended it
    QString error;         // why it did not start, or could not be waited for

    bool succeeded() const { return started && signal == 0 && exit_status == 0; }
};

// Called over and over while the tool runs, so that the caller can keep its
// window painted; giving false stops the tool (the window is going away).
using WhileWaiting = std::function<bool()>;

// Starts `program`, looked up on the search path, with `arguments` as separate
// items and no shell in between. The tool shares this program's standard
// input, output and error. Waits for it with no time limit.
ToolResult run_tool(const QString& program, const QStringList& arguments,
                    const WhileWaiting& while_waiting = {});

// "tzxsplit -d '/a b/tzxsplit' x.tzx", quoted so that the words can be told apart.
QString command_line(const QString& program, const QStringList& arguments);

// One line saying why the tool failed: it did not start, its exit status, or
// the signal that ended it.
QString describe_failure(const QString& program, const QStringList& arguments,
                         const ToolResult& result);

}  // namespace havrelin
