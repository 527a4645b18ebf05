// A value inside a block that cannot be played or read; the player and the
// reader give it the block's place in the tape.
#pragma once

#include <string>

namespace tape {

struct BlockError {
    std::string reason;
};

}  // namespace tape
