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
    // One per data block left out, naming it; then, when the tape's own
    // loader reads some of its blocks, one line naming them all.
    std::vector<std::string> warnings;
};

// One TAP block per 0x10, 0x11 and 0x14 block, and per 0x19 block whose data
// symbols are one bit each, in tape order, its data bytes unchanged (a last
// byte with fewer than 8 used bits is kept whole). A data block of 0 bytes or
// of more than 65535, and the recordings that have no TAP form (direct, CSW,
// generalised data of wider symbols, C64 data), are left out with a warning;
// blocks that carry no data are left out silently.
//
// A TAP plays every block at the ROM's timings, so the blocks that only the
// tape's own loader reads (data at timings the ROM's loader cannot read, and
// the pulses around them) are named in one warning: their bytes are kept, but
// that TAP will not load on a machine.
TapConversion tap_image(const Tape& tape);

}  // namespace tape
