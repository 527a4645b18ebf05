// Builds small TZX tapes for tests from a list of blocks.
#pragma once

#include "tzx.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tape::testing {

inline void put16(Bytes& out, unsigned value) {
    out.push_back(value & 0xFF);
    out.push_back(value >> 8 & 0xFF);
}
inline void put24(Bytes& out, unsigned value) {
    put16(out, value & 0xFFFF);
    out.push_back(value >> 16 & 0xFF);
}
inline void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes le16_of(unsigned v) { Bytes b; put16(b, v); return b; }
inline Bytes le24_of(unsigned v) { Bytes b; put24(b, v); return b; }
inline Bytes le32_of(std::uint32_t v) { Bytes b; put32(b, v); return b; }

// A block: its ID, then the body as given.
inline Bytes block(std::uint8_t block_id, const Bytes& body = {}) {
    Bytes out{block_id};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Flag byte, payload, and the exclusive-or checksum: a TAP block's bytes.
inline Bytes data_with_checksum(std::uint8_t flag, const Bytes& payload) {
    Bytes out{flag};
    out.insert(out.end(), payload.begin(), payload.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : out) sum ^= b;
    out.push_back(sum);
    return out;
}

// The 19 bytes of a ROM header: flag 0, type, name padded to 10, three words, checksum.
inline Bytes rom_header(std::uint8_t type, const std::string& name, unsigned length,
                        unsigned param1 = 0x8000, unsigned param2 = 0x8000) {
    Bytes payload{type};
    for (std::size_t i = 0; i < 10; ++i)
        payload.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ');
    put16(payload, length);
    put16(payload, param1);
    put16(payload, param2);
    return data_with_checksum(0x00, payload);
}

// 0x10 standard speed data block holding `data` (flag and checksum included).
inline Bytes standard(const Bytes& data, unsigned pause_ms = 1000) {
    Bytes body;
    put16(body, pause_ms);
    put16(body, data.size());
    body.insert(body.end(), data.begin(), data.end());
    return block(id::standard_data, body);
}

// 0x11 turbo speed data block with ROM timings.
inline Bytes turbo(const Bytes& data, unsigned used_bits = 8, unsigned pause_ms = 1000) {
    Bytes body;
    for (unsigned v : {2168u, 667u, 735u, 855u, 1710u, data.empty() || data[0] < 128 ? 8063u : 3223u})
        put16(body, v);
    body.push_back(static_cast<std::uint8_t>(used_bits));
    put16(body, pause_ms);
    put24(body, data.size());
    body.insert(body.end(), data.begin(), data.end());
    return block(id::turbo_data, body);
}

// 0x14 pure data block.
inline Bytes pure_data(const Bytes& data, unsigned used_bits = 8, unsigned pause_ms = 1000,
                       unsigned zero = 855, unsigned one = 1710) {
    Bytes body;
    put16(body, zero);
    put16(body, one);
    body.push_back(static_cast<std::uint8_t>(used_bits));
    put16(body, pause_ms);
    put24(body, data.size());
    body.insert(body.end(), data.begin(), data.end());
    return block(id::pure_data, body);
}

inline Bytes pause(unsigned ms) {
    Bytes body;
    put16(body, ms);
    return block(id::pause, body);
}

inline Bytes text(std::uint8_t block_id, const std::string& s) {  // 0x21 or 0x30
    Bytes body{static_cast<std::uint8_t>(s.size())};
    body.insert(body.end(), s.begin(), s.end());
    return block(block_id, body);
}

inline Bytes word_block(std::uint8_t block_id, int value) {  // 0x23, 0x24
    Bytes body;
    put16(body, static_cast<unsigned>(value) & 0xFFFF);
    return block(block_id, body);
}

inline Bytes call_sequence(std::initializer_list<int> offsets) {
    Bytes body;
    put16(body, offsets.size());
    for (int o : offsets) put16(body, static_cast<unsigned>(o) & 0xFFFF);
    return block(id::call_sequence, body);
}

// A block whose body starts with its 4-byte length (0x16 to 0x19, 0x2A, 0x2B,
// and IDs the format does not list).
inline Bytes long_block(std::uint8_t block_id, const Bytes& rest) {
    Bytes body;
    put32(body, static_cast<std::uint32_t>(rest.size()));
    body.insert(body.end(), rest.begin(), rest.end());
    return block(block_id, body);
}

inline Bytes message(const std::string& s, unsigned seconds = 2) {  // 0x31
    Bytes body{static_cast<std::uint8_t>(seconds), static_cast<std::uint8_t>(s.size())};
    body.insert(body.end(), s.begin(), s.end());
    return block(id::message, body);
}

// 0x28 select block: one entry of (offset, description) per choice.
inline Bytes select(std::initializer_list<std::pair<int, std::string>> choices) {
    Bytes entries{static_cast<std::uint8_t>(choices.size())};
    for (const auto& [offset, description] : choices) {
        put16(entries, static_cast<unsigned>(offset) & 0xFFFF);
        entries.push_back(static_cast<std::uint8_t>(description.size()));
        entries.insert(entries.end(), description.begin(), description.end());
    }
    Bytes body;
    put16(body, entries.size());
    body.insert(body.end(), entries.begin(), entries.end());
    return block(id::select, body);
}

// A TZX image: header, then the blocks in order.
inline Bytes tzx(const std::vector<Bytes>& blocks, std::uint8_t minor = 20) {
    Bytes out{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, minor};
    for (const Bytes& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}
inline Bytes tzx(std::initializer_list<Bytes> blocks, std::uint8_t minor = 20) {
    return tzx(std::vector<Bytes>(blocks), minor);
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Blocks for the signal's tests.

// 0x11 turbo speed data block with timings of its own.
inline Bytes turbo_timed(const Bytes& data, unsigned pilot, unsigned pilots, unsigned sync1,
                         unsigned sync2, unsigned zero, unsigned one, unsigned used_bits = 8,
                         unsigned pause_ms = 0) {
    Bytes body;
    for (unsigned v : {pilot, sync1, sync2, zero, one, pilots}) put16(body, v);
    body.push_back(static_cast<std::uint8_t>(used_bits));
    put16(body, pause_ms);
    put24(body, data.size());
    body.insert(body.end(), data.begin(), data.end());
    return block(id::turbo_data, body);
}

inline Bytes pure_tone(unsigned length, unsigned count) {
    Bytes body;
    put16(body, length);
    put16(body, count);
    return block(id::pure_tone, body);
}

inline Bytes pulse_sequence(const std::vector<unsigned>& lengths) {
    Bytes body{static_cast<std::uint8_t>(lengths.size())};
    for (unsigned length : lengths) put16(body, length);
    return block(id::pulse_sequence, body);
}

inline Bytes direct_recording(unsigned tstates_per_sample, const Bytes& samples,
                              unsigned used_bits = 8, unsigned pause_ms = 0) {
    Bytes body;
    put16(body, tstates_per_sample);
    put16(body, pause_ms);
    body.push_back(static_cast<std::uint8_t>(used_bits));
    put24(body, samples.size());
    body.insert(body.end(), samples.begin(), samples.end());
    return block(id::direct_recording, body);
}

// 0x18 with `data` already in the given compression (1 RLE, 2 Z-RLE).
inline Bytes csw_recording(unsigned rate, unsigned compression, std::uint32_t pulses,
                           const Bytes& data, unsigned pause_ms = 0) {
    Bytes body;
    put16(body, pause_ms);
    put24(body, rate);
    body.push_back(static_cast<std::uint8_t>(compression));
    put32(body, pulses);
    body.insert(body.end(), data.begin(), data.end());
    Bytes out;
    put32(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return block(id::csw_recording, out);
}

// A generalised-data symbol: polarity flag and pulses, padded with zeros to
// the table's width.
struct Symbol {
    std::uint8_t flag;
    std::vector<unsigned> pulses;
};

inline void put_symbols(Bytes& out, const std::vector<Symbol>& symbols, unsigned width) {
    for (const Symbol& s : symbols) {
        out.push_back(s.flag);
        for (unsigned i = 0; i < width; ++i) put16(out, i < s.pulses.size() ? s.pulses[i] : 0);
    }
}

// 0x19: pilot symbols with (symbol, repeats) entries, then data symbols with
// `data_count` symbols packed in `stream`.
inline Bytes generalised(const std::vector<Symbol>& pilot_symbols, unsigned pilot_width,
                         const std::vector<std::pair<unsigned, unsigned>>& pilot_stream,
                         const std::vector<Symbol>& data_symbols, unsigned data_width,
                         std::uint32_t data_count, const Bytes& stream, unsigned pause_ms = 0) {
    Bytes body;
    put16(body, pause_ms);
    put32(body, pilot_stream.size());
    body.push_back(static_cast<std::uint8_t>(pilot_width));
    body.push_back(static_cast<std::uint8_t>(pilot_symbols.size()));
    put32(body, data_count);
    body.push_back(static_cast<std::uint8_t>(data_width));
    body.push_back(static_cast<std::uint8_t>(data_symbols.size()));
    if (!pilot_stream.empty()) {
        put_symbols(body, pilot_symbols, pilot_width);
        for (auto [symbol, repeats] : pilot_stream) {
            body.push_back(static_cast<std::uint8_t>(symbol));
            put16(body, repeats);
        }
    }
    if (data_count > 0) {
        put_symbols(body, data_symbols, data_width);
        body.insert(body.end(), stream.begin(), stream.end());
    }
    Bytes out;
    put32(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return block(id::generalised_data, out);
}

inline Bytes set_level(std::uint8_t level) {
    return block(id::set_signal_level, {1, 0, 0, 0, level});
}

}  // namespace tape::testing
