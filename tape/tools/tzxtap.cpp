// tzxtap: converts a tape to a TAP file.
#include "cli.h"
#include "files.h"
#include "tap.h"
#include "tape_image.h"

namespace {

const tape::cli::Tool tool{
    "tzxtap",
    "Usage: tzxtap -o OUT.tap [--] FILE\n"
    "Converts the tape FILE (TZX, TAP, PZX or CSW) to a TAP file: one TAP block\n"
    "per data block that carries whole bytes (TZX IDs 0x10, 0x11, 0x14, and 0x19\n"
    "of one bit a symbol; PZX data blocks), its bytes unchanged. A TAP file comes\n"
    "back byte for byte. Data blocks TAP cannot hold are left out with a warning;\n"
    "a CSW recording has no TAP form. A TAP plays every block at the ROM's\n"
    "timings: when the tape's own loader reads some of its blocks, their bytes\n"
    "are kept and one warning names them, as that TAP will not load on a real\n"
    "machine (tzxplay's WAV of it does).\n"
    "\n"
    "  -o, --output OUT.tap   the TAP file to write, or standard output when\n"
    "                         OUT.tap is '-'\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "No file is written when FILE is not a valid tape or has no block TAP can\n"
    "hold. Exit status: 0 success, 1 failure, 2 bad usage.\n",
    {{'o', "output", true}},
};

int convert(const tape::cli::Arguments& arguments) {
    const std::filesystem::path input =
        tape::path_from_utf8(tape::cli::single_operand(arguments, "FILE"));
    if (!arguments.has("output")) throw tape::cli::UsageError("no output file (-o OUT.tap)");
    const std::filesystem::path output = tape::path_from_utf8(arguments.values.at("output"));
    tape::cli::refuse_output_over_input(input, output);
    const tape::Tape tape = tape::read_tape_file(input);
    tape::cli::print_warnings(tool.name, tape::utf8_name(input), tape.warnings);
    if (tape.format == tape::Format::csw)
        throw tape::TapeError(tape::utf8_name(input) +
                              ": a CSW file is a recording of pulses, not of bytes, and has no "
                              "TAP form; no file written");
    const tape::TapConversion tap = tape::tap_image(tape);
    tape::cli::print_warnings(tool.name, tape::utf8_name(input), tap.warnings);
    if (tap.blocks == 0)
        throw tape::TapeError(tape::utf8_name(input) + ": no block that a TAP file can hold; no file written");
    tape::cli::write_output(output, [&tap](const tape::cli::Writer& write) { write(tap.image); });
    return tape::cli::success;
}

}  // namespace

int main(int argc, char** argv) { return tape::cli::run(tool, argc, argv, convert); }
