// tzxplay: renders a tape's signal into a mono WAV file.
#include "cli.h"
#include "wav.h"

#include <charconv>
#include <iostream>

namespace {

const tape::cli::Tool tool{
    "tzxplay",
    "Usage: tzxplay -o OUT.wav [-r RATE] [--invert] [--] FILE\n"
    "Renders the signal of the TZX tape FILE into a mono 8-bit WAV file.\n"
    "\n"
    "  -o, --output OUT.wav  the WAV file to write (replaced only on success)\n"
    "  -r, --rate RATE       samples a second, 8000 to 192000 (default 44100)\n"
    "      --invert          swap the high and low levels\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 on failure, 2 on bad usage.\n",
    {{'o', "output", true}, {'r', "rate", true}, {0, "invert", false}},
};

unsigned parse_rate(const std::string& text) {
    unsigned rate = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
    if (error != std::errc() || end != text.data() + text.size() ||
        rate < tape::WavFormat::min_rate || rate > tape::WavFormat::max_rate)
        throw tape::cli::UsageError("the rate must be a whole number from " +
                                    std::to_string(tape::WavFormat::min_rate) + " to " +
                                    std::to_string(tape::WavFormat::max_rate) + ", not '" +
                                    text + "'");
    return rate;
}

int play(const tape::cli::Arguments& arguments) {
    if (arguments.operands.size() != 1)
        throw tape::cli::UsageError("expected one tape file, got " +
                                    std::to_string(arguments.operands.size()));
    if (!arguments.has("output")) throw tape::cli::UsageError("missing -o OUT.wav");
    const std::string input = arguments.operands[0];
    tape::WavFormat format;
    if (arguments.has("rate")) format.rate = parse_rate(arguments.values.at("rate"));
    format.invert = arguments.has("invert");

    const tape::Bytes image = tape::read_file(input);  // its errors name the file
    tape::Tape tape;
    std::uint64_t samples = 0;
    try {
        tape = tape::parse_tzx(image);
        tape::cli::print_warnings(tool.name, input, tape.warnings);
        samples = tape::count_wav_samples(tape, format.rate);
    } catch (const tape::TapeError& error) {
        throw tape::TapeError(input + ": " + error.what());
    }
    if (samples == 0) std::cerr << tool.name << ": " << input << ": the tape plays no sound\n";
    tape::write_wav_file(tape, samples, format, arguments.values.at("output"));
    return tape::cli::success;
}

}  // namespace

int main(int argc, char** argv) {
    return tape::cli::run(tool, argc, argv, play);
}
