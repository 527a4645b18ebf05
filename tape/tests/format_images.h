// Small TAP, PZX and CSW images for tests and fuzz seeds, from their values.
#pragma once

#include "tape_image.h"
#include "tzx_builder.h"

#include <zlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tape::testing {

// Why the readers refuse `image`, or nothing when they read it.
inline std::optional<std::string> refusal(const Bytes& image) {
    // The parsed tape is dropped, as just the outcome matters. TapeError alone is caught, so
    // another kind of exception leaves the function and fails the calling test. A tape read with
    // warnings counts as read.
    try {
        parse_tape(image);
        return std::nullopt;
    } catch (const TapeError& error) {
        return error.what();
    }
}

// A TAP image: each block's data behind its length.
inline Bytes tap(const std::vector<Bytes>& blocks) {
    Bytes out;
    for (const Bytes& data : blocks) {
        // The length leaves out its own two bytes, and the data must bring its flag and checksum
        // along. A 19-byte header thus takes 21 bytes, and a block of no bytes leaves just two
        // zeros.
        put16(out, static_cast<unsigned>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// The size covers the body alone, not the 8 bytes of tag and size before it. The PZXT block of
// pzx() has a body of 8 bytes (two of version, "title" and its 0), so the first block after it
// lies at 0x10, the offset the tests' messages name.
inline Bytes pzx_block(const std::string& tag, const Bytes& body) {
    return concat({text_bytes(tag), le32_of(static_cast<std::uint32_t>(body.size())), body});
}
inline Bytes pzx(const std::vector<Bytes>& blocks, std::uint8_t major = 1) {
    Bytes out = pzx_block("PZXT", concat({{major, 0}, text_bytes("title"), {0}}));
    for (const Bytes& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}
// PULS entries as the format stores them: (count, duration).
inline Bytes puls(const std::vector<std::pair<unsigned, std::uint32_t>>& entries) {
    Bytes body;
    for (const auto& [count, duration] : entries) {
        // A long duration's first word would read as a count: give its count.
        if (count > 1 || duration >= 0x8000) put16(body, 0x8000 | count);
        // Durations up to 0x7FFF fit in one word. A longer one has bit 15 set on its upper word:
        // 70000 is 0x11170, stored as 0x8001 (the count), 0x8001 and 0x1170. Counts must stay
        // below 0x8000 and durations below 0x80000000, since the top bit is the mark.
        if (duration >= 0x8000) {
            put16(body, 0x8000 | duration >> 16);
            put16(body, duration & 0xFFFF);
        } else {
            put16(body, duration);
        }
    }
    return pzx_block("PULS", body);
}
inline Bytes data_block(std::uint32_t bits, bool high, unsigned tail, const std::vector<unsigned>& s0,
                 const std::vector<unsigned>& s1, const Bytes& data) {
    // Bit 31 holds the starting level, which leaves 31 bits for the count. The count is not
    // checked against data, so a caller can build a block that claims more bits than it has bytes
    // for.
    Bytes body = le32_of(bits | (high ? 0x80000000u : 0));
    put16(body, tail);
    body.push_back(static_cast<std::uint8_t>(s0.size()));
    body.push_back(static_cast<std::uint8_t>(s1.size()));
    for (unsigned p : s0) put16(body, p);
    for (unsigned p : s1) put16(body, p);
    return pzx_block("DATA", concat({body, data}));
}
inline Bytes paus(std::uint32_t duration, bool high) {
    return pzx_block("PAUS", le32_of(duration | (high ? 0x80000000u : 0)));
}

// CSW pulse data, RLE: one byte a pulse, a 0 and four bytes for a long one.
inline Bytes rle(const std::vector<std::uint32_t>& pulses) {
    Bytes out;
    for (std::uint32_t p : pulses) {
        // A byte of 0 announces the long form, so a pulse of 0 samples must take that form too.
        // 300 becomes 0, 0x2C, 0x01, 0, 0.
        if (p > 0 && p < 256) {
            out.push_back(static_cast<std::uint8_t>(p));
        } else {
            out.push_back(0);
            put32(out, p);
        }
    }
    return out;
}
inline Bytes deflated(const Bytes& data) {
    // compressBound gives the most the stream can take; compress then sets size to what it used,
    // and resize drops the rest. Empty data still gives a stream of some bytes.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}
inline const Bytes csw_signature = concat({text_bytes("Compressed Square Wave"), {0x1A}});
inline Bytes csw1(unsigned rate, bool first_high, const Bytes& data) {
    return concat({csw_signature, {1, 1}, le16_of(rate), {1, first_high ? std::uint8_t(1) : std::uint8_t(0), 0, 0, 0}, data});
}
inline Bytes csw2(std::uint32_t rate, std::uint32_t pulses, std::uint8_t compression, bool first_high,
           const Bytes& data, std::uint8_t major = 2) {
    // Two bytes of header extension make the reader go by the stated length to find where the
    // pulses start. The text before them must fill exactly 16 bytes.
    const Bytes extension{9, 9};
    return concat({csw_signature, {major, 0}, le32_of(rate), le32_of(pulses),
                   {compression, first_high ? std::uint8_t(1) : std::uint8_t(0),
                    static_cast<std::uint8_t>(extension.size())},
                   text_bytes("havrelin-tests!!"), extension, data});
}

// One image of each kind of block of the three formats, and odd ones, as
// seeds of the reader's fuzz target: name and image.
inline std::vector<std::pair<std::string, Bytes>> format_seeds() {
    const Bytes header = rom_header(0, "seed", 3), data = data_with_checksum(0xFF, {1, 2, 3});
    Bytes cut_tap = tap({header, data});
    cut_tap.resize(cut_tap.size() - 2);
    const std::vector<unsigned> zero{855, 855}, one{1710, 1710};
    const Bytes pulses = rle({10, 20, 300, 40, 70000});
    return {
        {"tap.tap", tap({header, data})},
        {"tap_last_block_cut.tap", cut_tap},
        {"tap_empty_block.tap", tap({header, {}})},
        {"pzx_rom_blocks.pzx", pzx({puls({{8063, 2168}, {1, 667}, {1, 735}}),
                                    data_block(8 * 19, true, 0, zero, one, header), paus(3500000, true)})},
        {"pzx_every_block.pzx",
         pzx({pzx_block("BRWS", text_bytes("seed")), puls({{3, 500}, {1, 0}, {1, 300}, {1, 70000}}),
              data_block(11, false, 945, {300, 0, 600}, {0, 900}, {0xA5, 0xE0}), paus(1234, false),
              pzx_block("STOP", le16_of(1)), pzx_block("STOP", le16_of(0)), pzx_block("xtra", {1})})},
        {"pzx_version_2.pzx", pzx({}, 2)},
        {"pzx_header_texts.pzx",
         concat({pzx_block("PZXT", concat({{1, 0}, text_bytes("seed"), {0}, text_bytes("Year"), {0},
                                           text_bytes("1987"), {0}, text_bytes("Loader")})),
                 puls({{1, 1000}})})},
        {"csw_1.csw", csw1(44100, true, pulses)},
        {"csw_2_zrle.csw", csw2(44100, 5, 2, false, deflated(pulses))},
        {"csw_2_count_disagrees.csw", csw2(22050, 9, 1, true, pulses)},
        {"csw_2_no_pulses.csw", csw2(44100, 0, 2, true, {})},
        {"pzx_pulse_of_2_to_32.pzx", pzx({puls({{1, 0x7FFFFFFF}, {1, 0}, {1, 0x7FFFFFFF}})})},
    };
}

}  // namespace tape::testing
