// The turbo loader as pasmo assembled it from loader.asm, at two addresses a
// page apart: the bytes that differ are the high bytes of its own addresses.
#pragma once

#include <cstdint>
#include <vector>

namespace tape::turbo {

extern const std::vector<std::uint8_t> state_loader_at_8000;
extern const std::vector<std::uint8_t> state_loader_at_8100;

}  // namespace tape::turbo
