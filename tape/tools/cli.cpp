#include "cli.h"

#include "cli_platform.h"
#include "files.h"
#include "tzx.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string_view>
#include <system_error>

#ifndef HAVRELIN_VERSION
#define HAVRELIN_VERSION "unknown"
#endif

namespace tape::cli {
namespace {

const Option* find_long(std::span<const Option> options, const std::string& name) {
    for (const Option& option : options)
        if (option.long_name == name) return &option;
    return nullptr;
}

const Option* find_short(std::span<const Option> options, char name) {
    for (const Option& option : options)
        if (option.short_name != 0 && option.short_name == name) return &option;
    return nullptr;
}

// A message on one line: a file name holding a line break would otherwise
// split it, and whoever reads the last line would get half the reason.
std::string one_line(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (c == '\n') shown += "\\n";
        else if (c == '\t') shown += "\\t";
        else if (c == '\r') shown += "\\r";
        else if (code < 0x20 || code == 0x7F) shown += {'\\', 'x', digits[code >> 4], digits[code & 15]};
        else shown += c;
    }
    return shown;
}

}  // namespace

Arguments parse_arguments(std::span<char* const> arguments, std::span<const Option> options) {
    Arguments parsed;
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string word = arguments[i];
        if (options_ended || word.size() < 2 || word[0] != '-') {
            parsed.operands.push_back(word);
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        const Option* option = nullptr;
        std::string value;
        bool value_given = false;
        if (word.rfind("--", 0) == 0) {
            const auto equals = word.find('=');
            option = find_long(options, word.substr(2, equals - 2));
            if (equals != std::string::npos) {
                value = word.substr(equals + 1);
                value_given = true;
            }
        } else {
            option = find_short(options, word[1]);
            if (word.size() > 2) {
                value = word.substr(2);
                value_given = true;
            }
        }
        if (option == nullptr || (value_given && !option->takes_value))
            throw UsageError("unknown option '" + word + "'");
        if (option->takes_value && !value_given && !option->value_optional) {
            if (i + 1 == arguments.size())
                throw UsageError("option '" + word + "' needs a value");
            value = arguments[++i];
        }
        parsed.values[option->long_name] = value;
    }
    return parsed;
}

std::string single_operand(const Arguments& arguments, const std::string& what) {
    if (arguments.operands.empty()) throw UsageError("missing " + what);
    if (arguments.operands.size() > 1)
        throw UsageError("one " + what + " expected, got " +
                         std::to_string(arguments.operands.size()) + " operands");
    return arguments.operands.front();
}

void print_warnings(const std::string& tool, const std::string& file,
                    const std::vector<std::string>& warnings) {
    // One write for all: standard error is unbuffered, and a tape may have
    // a warning for each of many thousand blocks.
    std::string text;
    for (const std::string& warning : warnings)
        text += tool + ": " + one_line(file) + ": warning: " + one_line(warning) + "\n";
    std::cerr << text;
}

void refuse_output_over_input(const std::filesystem::path& input,
                              const std::filesystem::path& output) {
    if (is_standard_output(output)) return;
    // The same file on the same device, through links of both kinds; an
    // error means one of them is missing, and the reader or the writer says why.
    std::error_code error;
    if (std::filesystem::equivalent(input, output, error))
        throw TapeError(utf8_name(output) + ": is the input file " + utf8_name(input) +
                        "; not overwriting it");
}

bool is_standard_output(const std::filesystem::path& output) { return output == "-"; }

void write_to_standard_output(ByteView bytes) {
    if (const std::error_code error = write_all(1, bytes))
        throw TapeError("standard output: " + error.message());
}

void write_output(const std::filesystem::path& output, const std::function<void(const Writer&)>& render) {
    if (is_standard_output(output)) {
        render(write_to_standard_output);
        return;
    }
    AtomicFile file(output);
    render([&file](ByteView bytes) { file.write(bytes); });
    file.commit();
}

int run(const Tool& tool, int argc, char** argv,
        const std::function<int(const Arguments&)>& body) {
    remove_temporary_files_on_signals();
    platform::prepare_standard_streams();
    std::vector<Option> options = tool.options;
    options.push_back({'h', "help", false});
    options.push_back({0, "version", false});
    try {
        std::vector<std::string> words = platform::utf8_arguments(argc, argv);
        // Started from Explorer, a tool's window would close with its
        // message before anyone read it: the usage stays until a key.
        if (words.empty() &&
            platform::show_until_key_on_own_console(tool.usage + "\nPress a key to close this window.\n"))
            return bad_usage;
        std::vector<char*> word_pointers;
        for (std::string& word : words) word_pointers.push_back(word.data());
        const Arguments arguments = parse_arguments(word_pointers, options);
        if (arguments.has("help")) {
            std::cout << tool.usage;
            return success;
        }
        if (arguments.has("version")) {
            std::cout << tool.name << " (Havrelin) " << HAVRELIN_VERSION << "\n";
            return success;
        }
        return body(arguments);
    } catch (const UsageError& error) {
        std::cerr << tool.name << ": " << one_line(error.what()) << "\n"
                  << "Try '" << tool.name << " --help' for more information.\n";
        return bad_usage;
    } catch (const std::exception& error) {
        std::cerr << tool.name << ": " << one_line(error.what()) << "\n";
        return failure;
    }
}

}  // namespace tape::cli
