#include "tool_runner.h"

#include "log_text.h"

#include <string_view>

namespace havrelin {
namespace {

bool is_plain_word_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return true;  // a letter of another script, mostly
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

std::string quoted(const std::string& word) {
    bool plain = !word.empty();
    for (const char c : word) plain = plain && is_plain_word_byte(c);
    if (plain) return word;
    std::string escaped = "'";
    for (const char c : word) escaped += c == '\'' ? std::string(R"('\'')") : std::string(1, c);
    return escaped + "'";
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::vector<std::string> message_lines(std::string_view error_output) {
    std::vector<std::string> lines;
    while (!error_output.empty()) {
        const std::size_t end = error_output.find('\n');
        const std::string text = printable(trimmed(error_output.substr(0, end)));
        if (!text.empty()) lines.push_back(text);
        if (end == std::string_view::npos) break;
        error_output.remove_prefix(end + 1);
    }
    return lines;
}

// After a usage error a tool ends with "Try 'tzxsplit --help' for more
// information.", which says where to look, not what went wrong.
bool is_help_hint(std::string_view line) {
    return line.starts_with("Try '") && line.find("--help'") != std::string_view::npos;
}

}  // namespace

std::string reason_given(const std::vector<std::string>& messages) {
    for (auto line = messages.rbegin(); line != messages.rend(); ++line)
        if (!is_help_hint(*line)) return *line;
    return {};
}

ToolResult run_tool(const std::string& program, const std::vector<std::string>& arguments,
                    const ToolWait& wait) {
    ToolResult result;
    if (wait.stop_requested && wait.stop_requested()) {
        result.error = "interrotto: la finestra è stata chiusa";
        return result;
    }
    const platform::ProcessEnd end = platform::run_process(program, arguments, wait);
    result.started = end.started;
    result.exit_status = end.exit_status;
    result.signal = end.signal;
    result.ended_early = end.ended_early;
    result.error = end.error;
    result.messages = message_lines(end.error_output);
    return result;
}

std::string command_line(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = quoted(printable(program));
    for (const std::string& argument : arguments) line += ' ' + quoted(printable(argument));
    return line;
}

std::string describe_failure(const std::string& program, const std::vector<std::string>& arguments,
                             const ToolResult& result) {
    if (!result.started) return "impossibile avviare " + program + ": " + result.error;
    const std::string command = "comando " + command_line(program, arguments);
    const std::string ending =
        result.signal != 0 ? " terminato dal segnale " + platform::signal_name(result.signal)
        : result.ended_early ? " interrotto alla chiusura della finestra"
                             : " terminato con stato " + std::to_string(result.exit_status);
    const std::string said = reason_given(result.messages);
    return command + ending + (said.empty() ? std::string() : ": " + said);
}

}  // namespace havrelin
