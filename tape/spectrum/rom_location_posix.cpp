// The opense-basic ROM where Debian's package installs it.
#include "rom_location.h"

#include "capture.h"

namespace tape::turbo {

std::filesystem::path opense_rom_location() { return opense_rom; }

}  // namespace tape::turbo
