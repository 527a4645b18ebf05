// A value inside a block that cannot be played: the player gives it the
// block's place in the tape; the reader leaves such blocks to the player.
#pragma once

#include <string>

namespace tape {

struct BlockError {
    std::string reason;
};

}  // namespace tape
