// The listing of a tape: one line per block, numbered as the counter and
// tzxplay's --from number them, with the block's kind, its name or text, and
// where it lies in the signal.
#pragma once

#include "tape_signal.h"

#include <optional>
#include <string>
#include <vector>

namespace tape {

struct ListedBlock {
    std::string kind;  // "standard speed data"
    // Quoted, or empty: a header's file name after what the ROM says of it
    // ("Program: ", "Bytes: ", ...), the text of a block that holds text (an
    // archive info's title), or the name the counter shows.
    std::string name;
    bool stop = false;  // the deck stops here
    // T-states from the tape's start to where the block is first heard, and
    // of all its signal; nothing for a block the player never comes to.
    std::optional<std::uint64_t> start;
    std::uint64_t length = 0;
};

// Plays the tape's signal to time its blocks. Throws TapeError as play_signal.
std::vector<ListedBlock> list_blocks(const Tape& tape);

// "0:02.345": minutes, seconds and milliseconds of a time in T-states.
std::string tstates_text(std::uint64_t tstates);

// The lines of the listing, each ending in a newline:
// "  3  standard speed data  Bytes: "hello"  at 0:02.345  lasts 0:01.234",
// "  4  standard speed data  "hello"  at 0:04.123  lasts 0:03.210",
// "  5  pause  at 0:07.333  stops the tape".
std::string listing_text(const Tape& tape);

}  // namespace tape
