// Bytes of tape images, the little-endian fields every format uses, and the
// one error type of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tape {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Any tape that cannot be read or written; the message says where and why.
class TapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Little-endian fields. Callers index only inside bodies that a reader has
// checked, or check the size first.
inline unsigned le16(ByteView b, std::size_t at) { return b[at] | b[at + 1] << 8; }
inline unsigned le24(ByteView b, std::size_t at) { return le16(b, at) | b[at + 2] << 16; }
inline std::uint32_t le32(ByteView b, std::size_t at) {
    return le24(b, at) | std::uint32_t(b[at + 3]) << 24;
}
// Jump, call and select offsets are signed.
inline int sle16(ByteView b, std::size_t at) { return static_cast<std::int16_t>(le16(b, at)); }


// The XOR of `bytes`: a ROM block's last byte makes that of its whole data 0.
inline std::uint8_t xor_sum(ByteView bytes) {
    std::uint8_t sum = 0;
    for (const std::uint8_t b : bytes) sum ^= b;
    return sum;
}

// Appends `value` as `size` little-endian bytes.
inline void put_le(Bytes& out, std::uint64_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// "0x1A2", or "0x0A" with `width` 2: file offsets and IDs in messages.
inline std::string hex(std::size_t value, int width = 0) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*zX", width, value);
    return text;
}

}  // namespace tape
