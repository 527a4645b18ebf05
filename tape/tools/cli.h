// What the three tape tools share on the command line: help, version, option
// parsing with "--", error messages as "tool: FILE: reason", warnings and exit
// codes.
#pragma once

#include "bytes.h"

#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tape::cli {

enum ExitCode { success = 0, failure = 1, bad_usage = 2 };

// A mistake on the command line: reported with a hint to --help, exit 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Option {
    char short_name;        // 0 when the option has only a long name
    std::string long_name;  // without the leading "--"
    bool takes_value;
    // A value that may be left out: "--name" alone has the value "", and a
    // value is given only as "--name=value".
    bool value_optional = false;
};

struct Arguments {
    std::map<std::string, std::string> values;  // by long name; flags map to ""
    std::vector<std::string> operands;

    bool has(const std::string& long_name) const { return values.count(long_name) != 0; }
};

// Parses arguments after the program name. "--" ends the options, so an
// operand may begin with a dash. Throws UsageError.
Arguments parse_arguments(std::span<char* const> arguments, std::span<const Option> options);

// The one operand of a tool that takes exactly one, called `what` in the
// message when it is missing or followed by others. Throws UsageError.
std::string single_operand(const Arguments& arguments, const std::string& what);

struct Tool {
    std::string name;   // e.g. "tzxtap"
    std::string usage;  // printed for --help, starting with the usage line
    std::vector<Option> options;
};

// Writes each of the reader's warnings about `file` to standard error as
// "tool: FILE: warning: ...".
void print_warnings(const std::string& tool, const std::string& file,
                    const std::vector<std::string>& warnings);

// Throws TapeError when `output` is the file `input` under any name (the same
// file of the same device, through symbolic and hard links), so that a slip
// such as `-o in.tzx in.tzx` cannot overwrite the only copy of a tape. An
// output that does not exist yet, or standard output, is never the input.
void refuse_output_over_input(const std::filesystem::path& input,
                              const std::filesystem::path& output);

// True for the output name "-": standard output, for every tool's -o.
bool is_standard_output(const std::filesystem::path& output);

// Writes all of `bytes` to standard output. Throws TapeError.
void write_to_standard_output(ByteView bytes);

using Writer = std::function<void(ByteView)>;

// Writes what `render` gives its writer to the output named on the command
// line: standard output for "-", else the file, through an AtomicFile, so
// that a run that fails leaves no partial file and the file it would replace
// untouched.
void write_output(const std::filesystem::path& output, const std::function<void(const Writer&)>& render);

// Runs `body` over the parsed arguments and turns what escapes it into the
// exit codes: UsageError gives 2, any other exception 1, with its message on
// standard error prefixed by the tool's name. Handles -h/--help and --version.
// The arguments reach `body` as UTF-8 on every system; paths are made from
// them with path_from_utf8 (files.h).
int run(const Tool& tool, int argc, char** argv,
        const std::function<int(const Arguments&)>& body);

}  // namespace tape::cli
