// Reading CSW images: a recording's pulses, as sample counts at its rate.
#include "block_error.h"
#include "csw.h"
#include "tape_image.h"
#include "tzx_blocks.h"

namespace tape {
namespace {

constexpr std::size_t signature_size = 23;  // "Compressed Square Wave" and 0x1A
constexpr std::size_t v1_header = 0x20, v2_header = 0x34;
// A CSW recording block's sample rate has 24 bits.
constexpr std::uint32_t largest_rate = 0xFFFFFF;

void need(ByteView file, std::size_t size, const char* what) {
    if (file.size() < size) throw TapeError(std::string("the CSW header is cut short, inside its ") + what);
}

}  // namespace

Tape parse_csw(ByteView file) {
    need(file, signature_size + 2, "version");
    if (file[signature_size - 1] != 0x1A)
        throw TapeError("not a CSW file (no 0x1A after its signature)");
    const unsigned major = file[0x17], minor = file[0x18];
    std::uint32_t rate = 0;
    unsigned compression = 0, flags = 0;
    std::optional<std::uint32_t> stated;
    std::size_t data_at = 0;
    if (major == 1) {
        need(file, v1_header, "fields");
        rate = le16(file, 0x19);
        compression = file[0x1B];
        flags = file[0x1C];
        data_at = v1_header;
    } else if (major == 2) {
        need(file, v2_header, "fields");
        rate = le32(file, 0x19);
        stated = le32(file, 0x1D);
        compression = file[0x21];
        flags = file[0x22];
        data_at = v2_header + file[0x23];
        need(file, data_at, "header extension");
    } else {
        throw TapeError("unsupported CSW version " + std::to_string(major) + "." +
                        std::to_string(minor) + " (only versions 1 and 2 are known)");
    }
    if (rate == 0) throw TapeError("the CSW sample rate is 0");
    if (rate > largest_rate)
        throw TapeError("the CSW sample rate " + std::to_string(rate) +
                        " Hz is above the 16777215 a tape's recording block holds");
    const ByteView data = file.subspan(data_at);
    // Read once, here: its pulses are counted and checked in one pass, and
    // the block keeps what it holds for the player's timing.
    CswRecording held;
    try {
        held = read_csw_recording(data, compression);
    } catch (const BlockError& error) {
        throw TapeError("the CSW recording cannot be read: " + error.reason);
    }
    if (held.pulses == 0) throw TapeError("the tape is empty: its CSW recording holds no pulses");
    Tape tape;
    tape.format = Format::csw;
    if (major == 1 && compression != CswReader::rle)
        tape.warnings.push_back("CSW version 1 names only RLE compression; read as Z-RLE");
    if (stated) {
        if (const auto odd = csw_pulse_count_disagreement(held, *stated))
            tape.warnings.push_back("the CSW recording: " + *odd);
    }
    const bool first_high = flags & 1;
    if (!first_high) tape.blocks.push_back(blocks::signal_level(false, 0));
    Bytes body;
    put_le(body, 10 + data.size(), 4);
    put_le(body, 0, 2);  // no pause after it
    put_le(body, rate, 3);
    body.push_back(static_cast<std::uint8_t>(compression));
    put_le(body, stated.value_or(static_cast<std::uint32_t>(held.pulses)), 4);
    Block recording{id::csw_recording, data_at, {id::csw_recording},
                    std::make_shared<const CswRecording>(held)};
    recording.bytes.insert(recording.bytes.end(), body.begin(), body.end());
    recording.bytes.insert(recording.bytes.end(), data.begin(), data.end());
    tape.blocks.push_back(std::move(recording));
    return tape;
}

std::optional<unsigned> csw_sample_rate(const Tape& tape) {
    std::optional<unsigned> rate;
    for (const Block& block : tape.blocks) {
        if (!makes_sound(block.id)) continue;
        if (block.id != id::csw_recording) return std::nullopt;
        const unsigned own = le24(block.body(), 6);
        if (rate && *rate != own) return std::nullopt;
        rate = own;
    }
    return rate;
}

}  // namespace tape
