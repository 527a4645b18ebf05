#include "tool_runner.h"

#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <cstring>

namespace havrelin {
namespace {

constexpr int grace_period_ms = 2000;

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
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (!text.isEmpty()) lines.push_back(text);
    }
    return lines;
}

// Copies what the tool wrote to its standard error on to ours, as it comes,
// and keeps it.
void pass_on_error_output(QProcess& process, QByteArray& kept) {
    const QByteArray output = process.readAllStandardError();
    if (output.isEmpty()) return;
    std::fwrite(output.constData(), 1, std::size_t(output.size()), stderr);
    std::fflush(stderr);
    kept += output;
}

// Leaves no tool running behind a window that has gone: asks it to end, and
// ends it if it does not.
void end_early(QProcess& process) {
    process.terminate();
    if (process.waitForFinished(grace_period_ms)) return;
    process.kill();
    process.waitForFinished(-1);
}

}  // namespace

void ToolStop::request() {
    requested_ = true;
    emit requested();
}

ToolResult run_tool(const QString& program, const QStringList& arguments, ToolStop* stop) {
    ToolResult result;
    if (stop && stop->is_requested()) {
        result.error = "interrotto: la finestra è stata chiusa";
        return result;
    }
    QProcess process;
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    QByteArray error_output;
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [&] { pass_on_error_output(process, error_output); });

    QEventLoop waiting;
    bool ended = false;
    QObject::connect(&process, &QProcess::finished, &waiting, [&] {
        ended = true;
        waiting.quit();
    });
    if (stop) QObject::connect(stop, &ToolStop::requested, &waiting, &QEventLoop::quit);

    process.start(program, arguments);
    if (!process.waitForStarted(-1)) {
        // "execvp: No such file or directory": the call's name tells the user nothing.
        result.error = process.errorString().remove(QRegularExpression("^exec\\w*: "));
        return result;
    }
    result.started = true;
    if (!ended) waiting.exec();
    if (!ended) end_early(process);
    pass_on_error_output(process, error_output);
    result.messages = message_lines(error_output);
    if (process.exitStatus() == QProcess::CrashExit)
        result.signal = process.exitCode();
    else
        result.exit_status = process.exitCode();
    return result;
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
    const QString ending = result.signal != 0
        ? " terminato dal segnale " + signal_name(result.signal)
        : " terminato con stato " + QString::number(result.exit_status);
    const QString reason = result.messages.isEmpty() ? QString() : ": " + result.messages.last();
    return command + ending + reason;
}

}  // namespace havrelin
