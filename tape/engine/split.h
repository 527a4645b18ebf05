// Cutting a tape into chunks that each load on their own, and naming the
// chunk files so that their names sort in tape order.
#pragma once

#include "rules.h"
#include "tzx.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tape {

// Blocks [first, end) of a tape.
struct Chunk {
    std::size_t first = 0;
    std::size_t end = 0;

    bool operator==(const Chunk&) const = default;
};

// The chunks of a tape read by parse_tzx, in tape order, covering every block
// exactly once.
// A chunk starts at each ROM header and at each glue block (with the text,
// message, group start or glue blocks right before it) and after each stop
// block, except where a group, a loop, or a jump, call or select and the
// blocks it reaches must stay together. Every chunk holds a block that makes
// sound: a chunk without one joins the chunk before it (one that leads the
// tape or begins with a glue block joins the next). Empty when no block of
// the tape makes sound.
std::vector<Chunk> split_into_chunks(const Tape& tape);

// A header's file name made safe for a file name: trailing spaces trimmed,
// anything but printable ASCII and / \ : * ? " < > | replaced by '_', no
// leading or trailing dot or space; "unnamed" when nothing is left.
std::string safe_file_name(std::string_view name);

// "001-manic.tzx", "002-headerless.tzx": the index zero-padded to at least
// three digits and to the digits of the count, then the name of the chunk's
// first ROM header, or "headerless".
std::vector<std::string> chunk_file_names(const Tape& tape, const std::vector<Chunk>& chunks);

// A chunk as a tape of its own, with the version of the tape it comes from;
// the last chunk keeps the tape's tail, so that the chunks join back into it.
Tape chunk_tape(const Tape& tape, const Chunk& chunk);

// Writes every chunk into `folder` (created when missing) under its name.
// All files are written under temporary names before any is renamed into
// place, and a rename that fails takes back those already made, so a failed
// run leaves none of them. Returns the paths written.
std::vector<std::filesystem::path> write_chunks(const Tape& tape, const std::vector<Chunk>& chunks,
                                                const std::filesystem::path& folder);

}  // namespace tape
