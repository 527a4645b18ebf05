// Converting a tape to TAP: the bytes of each data block that carries whole
// bytes, each behind its 16-bit length.
#pragma once

#include "tzx.h"

#include <string>
#include <vector>

namespace tape {

struct TapConversion {
    Bytes image;                        // the TAP file; empty when no block could be held
    std::size_t blocks = 0;             // TAP blocks in the image
    std::vector<std::string> warnings;  // one per data block left out, naming it
};

// One TAP block per 0x10, 0x11 and 0x14 block, in tape order, its data bytes
// unchanged (a last byte with fewer than 8 used bits is kept whole). A data
// block of 0 bytes or of more than 65535, and the recordings that have no TAP
// form (direct, CSW, generalised data, C64 data), are left out with a
// warning; blocks that carry no data are left out silently.
TapConversion tap_image(const Tape& tape);

}  // namespace tape
