// Runs one external tape tool and waits for it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace havrelin {

struct ToolResult {
    bool started = false;
    int exit_status = -1;  // when the tool exited by itself
    int signal = 0;        // when a signal ended it
    QString error;         // why it did not start
    QStringList messages;  // the non-empty lines it wrote to its standard error,
                           // control characters escaped (printable)

    bool succeeded() const { return started && signal == 0 && exit_status == 0; }
};

// Lets the one who waits for tools end them early (the window is going away):
// once requested, the tool being waited for is ended and no other one starts.
class ToolStop : public QObject {
    Q_OBJECT
public:
    void request();
    bool is_requested() const { return requested_; }

signals:
    void requested();

private:
    bool requested_ = false;
};

// Starts `program`, looked up on the search path, with `arguments` as separate
// items and no shell in between, and waits for its end with no time limit.
// The tool shares this program's standard input and output; what it writes to
// standard error still reaches this program's standard error, and is also
// kept in the result.
// While it waits, the calling thread's event loop runs with every kind of
// event, so that windows keep painting and a close of the window gets
// through: keeping user input out is the caller's business.
// The tool runs in a process group of its own. When `stop` is requested, or
// the event loop is told to quit, while it runs, the group is asked to end
// (SIGTERM) and killed (SIGKILL) 2 s later if any of it is left.
ToolResult run_tool(const QString& program, const QStringList& arguments,
                    ToolStop* stop = nullptr);

// "tzxsplit -d '/a b/tzxsplit' x.tzx", quoted so that the words can be told apart.
QString command_line(const QString& program, const QStringList& arguments);

// The line of a tool's messages that says why it failed: the last one, but
// for the hint to --help that follows a usage error.
QString reason_given(const QStringList& messages);

// One line saying why the tool failed: it did not start, its exit status, or
// the signal that ended it; then the tool's own reason (reason_given).
QString describe_failure(const QString& program, const QStringList& arguments,
                         const ToolResult& result);

}  // namespace havrelin
