#include "tap.h"

#include <optional>

namespace tape {
namespace {

constexpr std::size_t largest_tap_block = 0xFFFF;

bool has_no_tap_form(std::uint8_t block_id) {
    switch (block_id) {
    case id::direct_recording: case id::csw_recording: case id::generalised_data:
    case id::c64_rom: case id::c64_turbo:
        return true;
    default:
        return false;
    }
}

// Why a block is left out of the TAP file, or nullopt when it is silently
// dropped or converted.
std::optional<std::string> reason_left_out(const Block& block) {
    if (has_no_tap_form(block.id)) return "its recording has no TAP form";
    const auto data = data_bytes(block);
    if (!data) return std::nullopt;
    if (data->empty()) return "it holds no bytes";
    if (data->size() > largest_tap_block)
        return "its " + std::to_string(data->size()) + " bytes exceed the 65535 a TAP block holds";
    return std::nullopt;
}

}  // namespace

TapConversion tap_image(const Tape& tape) {
    TapConversion tap;
    for (std::size_t i = 0; i < tape.blocks.size(); ++i) {
        const Block& block = tape.blocks[i];
        if (const auto reason = reason_left_out(block)) {
            tap.warnings.push_back(block_place(i, block.id, block.offset) + "left out: " + *reason);
            continue;
        }
        const auto data = data_bytes(block);
        if (!data) continue;
        put_le(tap.image, data->size(), 2);
        tap.image.insert(tap.image.end(), data->begin(), data->end());
        ++tap.blocks;
    }
    return tap;
}

}  // namespace tape
