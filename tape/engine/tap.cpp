// The TAP conversion, and the one line naming the blocks only a tape's own loader reads.
#include "tap.h"

#include "rules.h"

#include <algorithm>
#include <optional>

namespace tape {
namespace {

constexpr std::size_t largest_tap_block = 0xFFFF;

bool has_no_tap_form(std::uint8_t block_id) {
    switch (block_id) {
    case id::direct_recording: case id::csw_recording: case id::c64_rom: case id::c64_turbo:
        return true;
    default:
        return false;
    }
}

// What a generalised data block's data stream holds: nothing (pulses only),
// whole bytes (two symbols of one bit each), or symbols of another width,
// which have no TAP form.
struct GeneralisedData {
    enum Kind { none, bytes, wider } kind = none;
    ByteView data;
};

// `body`: a 0x19 block's body, whose tables parse_tzx has checked.
GeneralisedData generalised_data(ByteView body) {
    const std::uint32_t pilot_symbols = le32(body, 6), data_symbols = le32(body, 12);
    if (data_symbols == 0) return {};
    const unsigned pilot_width = body[10], pilot_table = body[11] ? body[11] : 256;
    const unsigned data_width = body[16], data_table = body[17] ? body[17] : 256;
    if (data_table != 2) return {GeneralisedData::wider, {}};
    std::size_t at = 18;
    if (pilot_symbols > 0)
        at += std::size_t(pilot_table) * (1 + 2 * pilot_width) + 3 * std::size_t(pilot_symbols);
    at += std::size_t(data_table) * (1 + 2 * data_width);
    return {GeneralisedData::bytes, body.subspan(at, (std::size_t(data_symbols) + 7) / 8)};
}

// The bytes a block gives its TAP block, or nothing when it carries none.
std::optional<ByteView> tap_bytes(const Block& block) {
    if (block.id != id::generalised_data) return data_bytes(block);
    const GeneralisedData held = generalised_data(block.body());
    if (held.kind != GeneralisedData::bytes) return std::nullopt;
    return held.data;
}

// Why a block is left out of the TAP file, or nullopt when it is silently
// dropped or converted.
std::optional<std::string> reason_left_out(const Block& block) {
    if (has_no_tap_form(block.id) ||
        (block.id == id::generalised_data && generalised_data(block.body()).kind == GeneralisedData::wider))
        return "its recording has no TAP form";
    const auto data = tap_bytes(block);
    if (!data) return std::nullopt;
    if (data->empty()) return "it holds no bytes";
    if (data->size() > largest_tap_block)
        return "its " + std::to_string(data->size()) + " bytes exceed the 65535 a TAP block holds";
    return std::nullopt;
}

// A pulse at the ROM's timing, `percent` either way: a block copied from a
// recording of a ROM save lands a few percent off, where a loader of the
// tape's own chose timings of its own, most often faster. The sync pulses
// drift most in recordings, and matter least.
bool near_rom(unsigned length, unsigned rom_length, unsigned percent = 5) {
    return length * 100 >= rom_length * (100 - percent) && length * 100 <= rom_length * (100 + percent);
}
bool near_rom_sync(unsigned length, unsigned rom_length) { return near_rom(length, rom_length, 15); }

// A pilot tone the ROM's loader finds: it waits about a second after the
// first edge, then wants 256 more pilot pulses.
bool rom_pilot(unsigned length, unsigned count) {
    constexpr std::uint64_t wait = 3500000, counted = 256;
    return near_rom(length, rom::pilot) && std::uint64_t(length) * count >= wait + counted * length;
}

bool rom_bits(unsigned zero, unsigned one) { return near_rom(zero, rom::zero) && near_rom(one, rom::one); }

// Which blocks the ROM's loader reads: standard blocks, turbo blocks at
// ROM timings, and pure data at ROM timings right after a ROM pilot tone and
// sync, which are the ROM's too.
std::vector<bool> read_by_rom(const Tape& tape) {
    std::vector<bool> rom(tape.blocks.size(), false);
    for (std::size_t i = 0; i < tape.blocks.size(); ++i) {
        const Block& block = tape.blocks[i];
        const ByteView b = block.body();
        switch (block.id) {
        case id::standard_data: rom[i] = true; break;
        case id::turbo_data:
            rom[i] = rom_pilot(le16(b, 0), le16(b, 10)) && near_rom_sync(le16(b, 2), rom::sync1) &&
                     near_rom_sync(le16(b, 4), rom::sync2) && rom_bits(le16(b, 6), le16(b, 8));
            break;
        case id::pure_data: {
            if (i < 2 || !rom_bits(le16(b, 0), le16(b, 2))) break;
            const Block& sync = tape.blocks[i - 1];
            const Block& pilot = tape.blocks[i - 2];
            const ByteView s = sync.body(), p = pilot.body();
            if (sync.id == id::pulse_sequence && s[0] == 2 && near_rom_sync(le16(s, 1), rom::sync1) &&
                near_rom_sync(le16(s, 3), rom::sync2) && pilot.id == id::pure_tone &&
                rom_pilot(le16(p, 0), le16(p, 2)))
                rom[i] = rom[i - 1] = rom[i - 2] = true;
            break;
        }
        default: break;
        }
    }
    return rom;
}

// "pure data" for 0x14: how the warning names a kind of block the tape's own
// loader reads; empty for the others.
std::string own_loader_kind(std::uint8_t block_id) {
    switch (block_id) {
    case id::turbo_data: return "turbo data";
    case id::pure_data: return "pure data";
    case id::pure_tone: case id::pulse_sequence: return "pulses";
    case id::generalised_data: return "generalised data";
    default: return "";
    }
}

// "block 4 is", "blocks 2, 5-9 and 12 are": `numbers` in increasing order.
std::string numbers_text(const std::vector<std::size_t>& numbers) {
    std::vector<std::string> runs;
    for (std::size_t k = 0; k < numbers.size();) {
        std::size_t last = k;
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
        runs.push_back(std::to_string(numbers[k]) +
                       (last > k ? "-" + std::to_string(numbers[last]) : ""));
        k = last + 1;
    }
    std::string text = numbers.size() == 1 ? "block " : "blocks ";
    for (std::size_t r = 0; r < runs.size(); ++r)
        text += (r == 0 ? "" : r + 1 == runs.size() ? " and " : ", ") + runs[r];
    return text + (numbers.size() == 1 ? " is" : " are");
}

// The line naming the blocks only the tape's own loader reads: its data
// blocks away from the ROM's timings, and the tones and pulses among them
// (which a TAP cannot hold). Nothing when the ROM's loader reads all its data.
std::optional<std::string> own_loader_warning(const Tape& tape) {
    const std::vector<bool> rom = read_by_rom(tape);
    std::vector<std::size_t> numbers;
    std::vector<std::string> kinds;
    bool reads_data = false;
    for (std::size_t i = 0; i < tape.blocks.size(); ++i) {
        const Block& block = tape.blocks[i];
        const std::string kind = own_loader_kind(block.id);
        if (kind.empty() || rom[i]) continue;
        // A tone or pulses beside data the ROM reads (a PZX block's closing
        // pulse, a beep) are no sign of a loader of the tape's own.
        reads_data = reads_data || block.id == id::turbo_data || block.id == id::pure_data ||
                     (block.id == id::generalised_data &&
                      generalised_data(block.body()).kind != GeneralisedData::none);
        numbers.push_back(i + 1);
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    if (!reads_data) return std::nullopt;
    std::string kinds_text;
    for (const std::string& kind : kinds) kinds_text += (kinds_text.empty() ? "" : ", ") + kind;
    return numbers_text(numbers) + " read by the tape's own loader (" + kinds_text +
           "): this TAP will not load on a real machine; use the WAV";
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
        const auto data = tap_bytes(block);
        if (!data) continue;
        put_le(tap.image, data->size(), 2);
        tap.image.insert(tap.image.end(), data->begin(), data->end());
        ++tap.blocks;
    }
    if (const auto own = own_loader_warning(tape)) tap.warnings.push_back(*own);
    return tap;
}

}  // namespace tape
