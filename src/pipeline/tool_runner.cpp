#include "tool_runner.h"

#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace havrelin {
namespace {

using namespace std::chrono_literals;

// How often the window gets a turn while a tool runs.
constexpr auto poll_interval = 15ms;
constexpr auto grace_period = 2000ms;

// The tool's result once it has ended; nothing while it runs, unless
// `block` waits for its end.
std::optional<ToolResult> reap(pid_t pid, bool block) {
    int status = 0;
    pid_t done = 0;
    do done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    while (done < 0 && errno == EINTR);
    if (done == 0) return std::nullopt;
    ToolResult result;
    result.started = true;
    if (done < 0)
        result.error = "impossibile attenderne la fine: " + QString::fromLocal8Bit(std::strerror(errno));
    else if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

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

// Leaves no tool running behind a window that has gone: asks it to end, and
// ends it if it does not.
ToolResult stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (auto waited = 0ms; waited < grace_period; waited += poll_interval) {
        if (const auto ended = reap(pid, false)) return *ended;
        std::this_thread::sleep_for(poll_interval);
    }
    ::kill(pid, SIGKILL);
    return *reap(pid, true);
}

}  // namespace

ToolResult run_tool(const QString& program, const QStringList& arguments,
                    const WhileWaiting& while_waiting) {
    ToolResult result;
    if (while_waiting && !while_waiting()) {
        result.error = "interrotto: la finestra è stata chiusa";
        return result;
    }
    std::vector<std::string> words{program.toStdString()};
    for (const QString& argument : arguments) words.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (spawn_error != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(spawn_error));
        return result;
    }
    if (!while_waiting) return *reap(pid, true);
    while (true) {
        if (const auto ended = reap(pid, false)) return *ended;
        if (!while_waiting()) return stop(pid);
        std::this_thread::sleep_for(poll_interval);
    }
}

QString command_line(const QString& program, const QStringList& arguments) {
    QStringList words{quoted(program)};
    for (const QString& argument : arguments) words.push_back(quoted(argument));
    return words.join(' ');
}

QString describe_failure(const QString& program, const QStringList& arguments,
                         const ToolResult& result) {
    if (!result.started) return "impossibile avviare " + program + ": " + result.error;
    const QString command = "comando " + command_line(program, arguments);
    if (!result.error.isEmpty()) return command + ": " + result.error;
    if (result.signal != 0) return command + " terminato dal segnale " + signal_name(result.signal);
    return command + " terminato con stato " + QString::number(result.exit_status);
}

}  // namespace havrelin
