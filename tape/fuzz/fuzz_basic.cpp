// libFuzzer target for the reader of BASIC loaders: whatever the program's
// bytes, it reads them or refuses them with a one-line reason, and reads
// nothing past the program (the copy ends exactly there, so that the address
// sanitizer sees any read beyond it).
#include "basic.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes give the autostart line, as a header does.
    const unsigned autostart = data[0] | data[1] << 8;
    const tape::Bytes program(data + 2, data + size);
    try {
        tape::turbo::read_basic_loader(program, autostart < 10000 ? std::optional<unsigned>(autostart)
                                                                  : std::nullopt);
    } catch (const tape::turbo::NotTurboable& refused) {
        if (std::strchr(refused.what(), '\n')) std::abort();
    }
    return 0;
}
