// libFuzzer target for the 48K snapshot readers: whatever the bytes, a
// snapshot is read or refused with a one-line reason; one that reads is
// written as a .z80 and read back to the same state.
#include "snapshot.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tape::Bytes file(data, data + size);
    try {
        tape::turbo::MachineState state = tape::turbo::read_snapshot(file).state;
        // .z80 holds no "halted": such a state comes back at its HALT, not halted.
        state.halted = false;
        if (!(tape::turbo::read_z80(tape::turbo::write_z80(state)).state == state)) std::abort();
    } catch (const tape::TapeError& refused) {
        if (std::strchr(refused.what(), '\n')) std::abort();
    }
    return 0;
}
