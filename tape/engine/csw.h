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

    // Throws BlockError for a compression the format does not name.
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
    std::size_t at_ = 0;
    std::size_t size_ = 0;
};

// The pulses CSW data holds, or nothing when it cannot be read to its end.
std::optional<std::uint64_t> count_csw_pulses(ByteView data, unsigned compression);

// Why a header's pulse count, `stated`, is odd: it disagrees with the pulses
// the data holds. Nothing when they agree, or when the data cannot be read
// (which is left for the player to refuse).
std::optional<std::string> csw_pulse_count_disagreement(ByteView data, unsigned compression,
                                                        std::uint32_t stated);

}  // namespace tape
