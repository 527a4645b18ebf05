// tzxplay: plays a tape's signal through the default audio output, like a
// tape deck, or renders it into a mono WAV file.
#include "audio_output.h"
#include "cli.h"
#include "console.h"
#include "deck.h"
#include "wav.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {

const tape::cli::Tool tool{
    "tzxplay",
    "Usage: tzxplay [-o OUT.wav] [-r RATE] [--invert] [--no-stop] [--from N] [--] FILE\n"
    "Plays the signal of the TZX tape FILE through the default audio output, like\n"
    "a tape deck, or renders it into a mono 8-bit WAV file.\n"
    "\n"
    "  -o, --output OUT.wav  write the WAV file instead of playing (replaced only\n"
    "                        on success), or to standard output when OUT.wav is '-'\n"
    "  -r, --rate RATE       samples a second, 8000 to 192000 (default 44100)\n"
    "      --invert          swap the high and low levels\n"
    "      --no-stop         play through the stop blocks\n"
    "      --from N          start playing at block N, as the counter numbers them\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "While the tape plays, a counter on standard error shows the block heard, its\n"
    "kind and header name, and the time played of the whole tape: one line kept up\n"
    "to date on a terminal, one line per block otherwise. At a stop block (a pause\n"
    "of 0 or \"stop the tape if in 48K mode\") playback stops until Enter is pressed\n"
    "when standard input is a terminal, and plays on otherwise. Ctrl-C stops at once.\n"
    "\n"
    "Exit status: 0 on success, 1 on failure, 2 on bad usage; stopped by Ctrl-C,\n"
    "tzxplay ends by that signal (status 130 in the shell).\n",
    {{'o', "output", true},
     {'r', "rate", true},
     {0, "invert", false},
     {0, "no-stop", false},
     {0, "from", true}},
};

unsigned parse_number(const std::string& text, unsigned low, unsigned high,
                      const std::string& what) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw tape::cli::UsageError(what + " must be a whole number from " + std::to_string(low) +
                                    " to " + std::to_string(high) + ", not '" + text + "'");
    return value;
}

void write_to_standard_output(tape::ByteView bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(1, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw tape::TapeError(std::string("standard output: ") + std::strerror(errno));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

int play(const tape::cli::Arguments& arguments) {
    const std::string input = tape::cli::single_operand(arguments, "tape file");
    const bool live = !arguments.has("output");
    if (!live && (arguments.has("no-stop") || arguments.has("from")))
        throw tape::cli::UsageError("--no-stop and --from are for playing, not with -o");
    tape::WavFormat format;
    if (arguments.has("rate"))
        format.rate = parse_number(arguments.values.at("rate"), tape::WavFormat::min_rate,
                                   tape::WavFormat::max_rate, "the rate");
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
    tape::DeckOptions deck;
    if (arguments.has("from")) {
        if (tape.blocks.empty()) throw tape::cli::UsageError("--from: the tape has no blocks");
        deck.first_block = parse_number(arguments.values.at("from"), 1,
                                        static_cast<unsigned>(tape.blocks.size()),
                                        "the block to start from") - 1;
    }
    deck.stops = !arguments.has("no-stop");
    if (samples == 0) std::cerr << tool.name << ": " << input << ": the tape plays no sound\n";

    if (!live) {
        const std::string output = arguments.values.at("output");
        if (output != "-") tape::cli::refuse_output_over_input(input, output);
        if (output == "-")
            tape::render_wav(tape, samples, format, write_to_standard_output);
        else
            tape::write_wav_file(tape, samples, format, output);
        return tape::cli::success;
    }
    if (samples == 0) return tape::cli::success;
    tape::TerminalConsole console(tool.name);
    tape::AudioOutput output(format.rate);
    try {
        tape::play_on_deck(tape, samples, format, deck, output, console);
    } catch (const tape::TapeError& error) {
        throw tape::TapeError(input + ": " + error.what());
    }
    return tape::cli::success;
}

}  // namespace

int main(int argc, char** argv) {
    return tape::cli::run(tool, argc, argv, play);
}
