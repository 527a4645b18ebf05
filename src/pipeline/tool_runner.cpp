#include "tool_runner.h"

#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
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

ToolResult finished(int status) {
    ToolResult result;
    result.started = true;
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

int wait_for(pid_t pid) {
    int status = 0;
    pid_t done = 0;
    do done = ::waitpid(pid, &status, 0);
    while (done < 0 && errno == EINTR);
    return done == pid ? status : -1;
}

bool has_ended(pid_t pid, int* status) {
    int raw = 0;
    pid_t done = 0;
    do done = ::waitpid(pid, &raw, WNOHANG);
    while (done < 0 && errno == EINTR);
    if (done != pid) return false;
    *status = raw;
    return true;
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
    int status = 0;
    for (auto waited = 0ms; waited < grace_period; waited += poll_interval) {
        if (has_ended(pid, &status)) return finished(status);
        std::this_thread::sleep_for(poll_interval);
    }
    ::kill(pid, SIGKILL);
    return finished(wait_for(pid));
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
    if (!while_waiting) return finished(wait_for(pid));

    int status = 0;
    while (!has_ended(pid, &status)) {
        if (!while_waiting()) return stop(pid);
        std::this_thread::sleep_for(poll_interval);
    }
    return finished(status);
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
    if (result.signal != 0) return command + " terminato dal segnale " + signal_name(result.signal);
    return command + " terminato con stato " + QString::number(result.exit_status);
}

}  // namespace havrelin
