#include "tool_runner.h"

#include "log_text.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace havrelin {
namespace {

constexpr int grace_period_ms = 2000;

QString system_reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString signal_name(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    const QString name = abbreviation ? QString("SIG") + abbreviation : QString::number(signal);
    return name + " (" + QString::fromLocal8Bit(::strsignal(signal)) + ")";
}

QString quoted(const QString& word) {
    if (!word.isEmpty() && !word.contains(QRegularExpression(R"([^\w@%+=:,./-])")))
        return word;
    QString escaped = word;
    escaped.replace("'", R"('\'')");
    return "'" + escaped + "'";
}

QStringList message_lines(const QByteArray& error_output) {
    QStringList lines;
    for (const QByteArray& line : error_output.split('\n')) {
        const QString text = printable(QString::fromLocal8Bit(line).trimmed());
        if (!text.isEmpty()) lines.push_back(text);
    }
    return lines;
}

void write_to_standard_error(const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(STDERR_FILENO, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere to copy it to; the log still gets it
        bytes += written;
        count -= std::size_t(written);
    }
}

// Reads what the tool has written to its standard error so far, copies it on
// to ours and keeps it. Gives false once the pipe has no writer left.
bool pass_on_error_output(int pipe, QByteArray& kept) {
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(pipe, buffer, sizeof buffer);
        if (count > 0) {
            write_to_standard_error(buffer, std::size_t(count));
            kept.append(buffer, count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return count < 0 && errno == EAGAIN;
        }
    }
}

// A descriptor that becomes readable when the process ends; -1 where the
// kernel has none. (The C library's wrapper is not declared for C++ here.)
int exit_notice_of(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Leaves nothing of the tool running behind a window that has gone: asks its
// whole process group to end (a tool that is a script has children of its
// own), and kills the group 2 s later if any of it is left. Reaps the tool and
// gives its wait status.
int end_early(pid_t pid, int exit_notice) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(grace_period_ms);
    ::kill(-pid, SIGTERM);
    const auto left_ms = [&] {
        return int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - clock::now()).count()));
    };
    pollfd ended{exit_notice, POLLIN, 0};
    int ready = 0;
    do ready = ::poll(&ended, 1, left_ms());
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        ::kill(-pid, SIGKILL);
        return reap(pid);
    }
    const int status = reap(pid);
    // The tool has gone; its children may not have.
    while (::kill(-pid, 0) == 0 && left_ms() > 0) ::usleep(20000);
    if (::kill(-pid, 0) == 0) ::kill(-pid, SIGKILL);
    return status;
}

// Waits for the tool's end while the event loop runs: the ends of the pipe
// and of the process are reported by the kernel as they happen. Gives the
// wait status.
int wait_in_event_loop(pid_t pid, int exit_notice, int error_pipe, QByteArray& error_output,
                       ToolStop* stop) {
    QEventLoop waiting;
    bool exited = false;
    QSocketNotifier output(error_pipe, QSocketNotifier::Read);
    QObject::connect(&output, &QSocketNotifier::activated, [&] {
        if (!pass_on_error_output(error_pipe, error_output)) output.setEnabled(false);
    });
    QSocketNotifier process_end(exit_notice, QSocketNotifier::Read);
    QObject::connect(&process_end, &QSocketNotifier::activated, [&] {
        exited = true;
        waiting.quit();
    });
    if (stop) QObject::connect(stop, &ToolStop::requested, &waiting, &QEventLoop::quit);
    waiting.exec();
    // Left early: the window is closing or the application quitting.
    if (!exited) return end_early(pid, exit_notice);
    return reap(pid);
}

ToolResult result_of(int status) {
    ToolResult result;
    result.started = true;
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

QString reason_given(const QStringList& messages) {
    // After a usage error a tool ends with "Try 'tzxsplit --help' for more
    // information.", which says where to look, not what went wrong.
    static const QRegularExpression help_hint(R"(^Try '.*--help'.*$)");
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        if (!help_hint.match(messages[i]).hasMatch()) return messages[i];
    return {};
}

void ToolStop::request() {
    requested_ = true;
    emit requested();
}

// posix_spawnp rather than QProcess: QProcess forks the whole window process,
// which costs a millisecond or more per tool on a tape of many chunks.
ToolResult run_tool(const QString& program, const QStringList& arguments, ToolStop* stop) {
    ToolResult result;
    if (stop && stop->is_requested()) {
        result.error = "interrotto: la finestra è stata chiusa";
        return result;
    }
    std::vector<std::string> words{program.toStdString()};
    for (const QString& argument : arguments) words.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        result.error = system_reason(errno);
        return result;
    }
    const int error_pipe = pipe_ends[0];
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    // A process group of its own, which the tool's children join, so that
    // ending the tool early ends all of them.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawn_error =
        ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawn_error != 0) {
        ::close(error_pipe);
        result.error = system_reason(spawn_error);
        return result;
    }

    QByteArray error_output;
    int status = 0;
    const int exit_notice = exit_notice_of(pid);
    if (exit_notice >= 0) {
        ::fcntl(error_pipe, F_SETFL, O_NONBLOCK);
        status = wait_in_event_loop(pid, exit_notice, error_pipe, error_output, stop);
        ::close(exit_notice);
    } else {
        // A kernel without pidfd (before Linux 5.3): wait here, without painting.
        while (pass_on_error_output(error_pipe, error_output)) {}
        status = reap(pid);
    }
    ::fcntl(error_pipe, F_SETFL, O_NONBLOCK);  // a child of the tool may still hold the pipe
    pass_on_error_output(error_pipe, error_output);
    ::close(error_pipe);

    result = result_of(status);
    result.messages = message_lines(error_output);
    return result;
}

QString command_line(const QString& program, const QStringList& arguments) {
    QStringList words{quoted(printable(program))};
    for (const QString& argument : arguments) words.push_back(quoted(printable(argument)));
    return words.join(' ');
}

QString describe_failure(const QString& program, const QStringList& arguments,
                         const ToolResult& result) {
    if (!result.started) return "impossibile avviare " + program + ": " + result.error;
    const QString command = "comando " + command_line(program, arguments);
    const QString ending = result.signal != 0
        ? " terminato dal segnale " + signal_name(result.signal)
        : " terminato con stato " + QString::number(result.exit_status);
    const QString said = reason_given(result.messages);
    return command + ending + (said.isEmpty() ? QString() : ": " + said);
}

}  // namespace havrelin
