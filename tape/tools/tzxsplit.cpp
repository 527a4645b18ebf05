// tzxsplit: cuts a tape into TZX chunk files that each load on their own.
#include "cli.h"
#include "files.h"
#include "split.h"
#include "tape_image.h"

#include <iostream>

namespace {

const tape::cli::Tool tool{
    "tzxsplit",
    "Usage: tzxsplit [-d DIR] [--] FILE\n"
    "Cuts the tape FILE (TZX, TAP, PZX or CSW) into chunks, one TZX file each,\n"
    "named in tape order (001-NAME.tzx, ...) after the first header of each\n"
    "chunk. Each chunk plays the signal of the blocks it holds: TAP blocks become\n"
    "standard speed data blocks with a pause of 1000 ms, PZX blocks the TZX\n"
    "blocks that hold them, and a CSW recording one chunk with its data unchanged.\n"
    "\n"
    "  -d, --dir DIR   write the chunks into DIR (default: the current folder;\n"
    "                  created when missing)\n"
    "  -h, --help      show this help and exit\n"
    "      --version   show the version and exit\n"
    "\n"
    "Nothing is written when FILE is not a valid tape. Exit status: 0 success,\n"
    "1 failure, 2 bad usage.\n",
    {{'d', "dir", true}},
};

int split(const tape::cli::Arguments& arguments) {
    const std::filesystem::path input =
        tape::path_from_utf8(tape::cli::single_operand(arguments, "FILE"));
    const std::filesystem::path folder =
        tape::path_from_utf8(arguments.has("dir") ? arguments.values.at("dir") : ".");
    const tape::Tape tape = tape::read_tape_file(input);
    tape::cli::print_warnings(tool.name, tape::utf8_name(input), tape.warnings);
    const auto chunks = tape::split_into_chunks(tape);
    if (chunks.empty()) {
        std::cerr << tool.name << ": " << tape::utf8_name(input)
                  << ": no block makes sound; no chunk written\n";
        return tape::cli::success;
    }
    for (const std::string& name : tape::chunk_file_names(tape, chunks))
        tape::cli::refuse_output_over_input(input, folder / tape::path_from_utf8(name));
    tape::write_chunks(tape, chunks, folder);
    return tape::cli::success;
}

}  // namespace

int main(int argc, char** argv) { return tape::cli::run(tool, argc, argv, split); }
