// Pulses of CSW data (the body of a 0x18 block after its header), read one at
// a time: RLE as stored, or Z-RLE inflated through zlib in small pieces.
#pragma once

#include "tzx.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <zlib.h>

namespace tape {

class CswReader {
public:
    enum Compression : unsigned { rle = 1, z_rle = 2 };

    // Throws BlockError for a compression the format does not name. Data of
    // no bytes holds no pulses, whatever its compression.
    CswReader(ByteView data, unsigned compression);
    ~CswReader();
    CswReader(const CswReader&) = delete;
    CswReader& operator=(const CswReader&) = delete;

    // The next pulse's length in samples, or nothing at the end of the data.
    // Throws BlockError for data that is cut short or damaged.
    std::optional<std::uint32_t> next();

private:
    std::optional<std::uint8_t> byte();
    bool inflate_more();

    ByteView input_;
    bool compressed_ = false;
    z_stream stream_{};
    bool stream_ended_ = false;
    std::array<std::uint8_t, 16384> buffer_{};
    // The bytes being read: the data itself for RLE, the buffer for Z-RLE.
    const std::uint8_t* window_ = nullptr;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
};

// The bytes inflated from Z-RLE data so far in this process, all recordings
// together: how often a recording is read shows in it.
std::uint64_t csw_bytes_inflated();

// The most pulses a recording may hold: a CSW recording block counts them in
// 32 bits.
inline constexpr std::uint64_t max_csw_pulses = 0xFFFFFFFF;

// Reads CSW data to its end, once. Throws BlockError for data that cannot be
// read, and as soon as it passes `max_pulses` pulses, without reading on.
CswRecording read_csw_recording(ByteView data, unsigned compression,
                                std::uint64_t max_pulses = max_csw_pulses);

// Why a header's pulse count, `stated`, is odd: it disagrees with the pulses
// the recording holds. Nothing when they agree.
std::optional<std::string> csw_pulse_count_disagreement(const CswRecording& recording,
                                                        std::uint32_t stated);

}  // namespace tape
