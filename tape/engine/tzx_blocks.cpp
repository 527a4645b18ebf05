#include "tzx_blocks.h"

#include <algorithm>

namespace tape::blocks {
namespace {

Block make(std::uint8_t block_id, Bytes body, std::size_t offset) {
    Block block{block_id, offset, {}, {}};
    block.bytes.reserve(body.size() + 1);
    block.bytes.push_back(block_id);
    block.bytes.insert(block.bytes.end(), body.begin(), body.end());
    return block;
}

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

unsigned widest(const std::vector<Symbol>& table) {
    std::size_t most = 1;
    for (const Symbol& symbol : table) most = std::max(most, symbol.pulses.size());
    return static_cast<unsigned>(most);
}

void put_table(Bytes& out, const std::vector<Symbol>& table, unsigned pulses) {
    for (const Symbol& symbol : table) {
        out.push_back(symbol.flag);
        for (unsigned k = 0; k < pulses; ++k)
            put_le(out, k < symbol.pulses.size() ? symbol.pulses[k] : 0, 2);
    }
}

// The length field, pause and everything up to the tables of a 0x19 block.
Block generalised(Bytes after_pause, std::size_t offset) {
    Bytes body;
    put_le(body, after_pause.size() + 2, 4);
    put_le(body, 0, 2);
    append(body, after_pause);
    return make(id::generalised_data, std::move(body), offset);
}

}  // namespace

Block standard_data(ByteView data, unsigned pause_ms, std::size_t offset) {
    Bytes body;
    put_le(body, pause_ms, 2);
    put_le(body, data.size(), 2);
    append(body, data);
    return make(id::standard_data, std::move(body), offset);
}

Block pure_tone(unsigned length, unsigned count, std::size_t offset) {
    Bytes body;
    put_le(body, length, 2);
    put_le(body, count, 2);
    return make(id::pure_tone, std::move(body), offset);
}

Block pulse_sequence(const std::vector<unsigned>& lengths, std::size_t offset) {
    Bytes body{static_cast<std::uint8_t>(lengths.size())};
    for (unsigned length : lengths) put_le(body, length, 2);
    return make(id::pulse_sequence, std::move(body), offset);
}

Block pure_data(unsigned zero, unsigned one, std::uint64_t bits, ByteView data,
                std::size_t offset) {
    Bytes body;
    put_le(body, zero, 2);
    put_le(body, one, 2);
    body.push_back(static_cast<std::uint8_t>(bits % 8 ? bits % 8 : 8));
    put_le(body, 0, 2);
    put_le(body, data.size(), 3);
    append(body, data);
    return make(id::pure_data, std::move(body), offset);
}

Block pause(unsigned ms, std::size_t offset) {
    Bytes body;
    put_le(body, ms, 2);
    return make(id::pause, std::move(body), offset);
}

Block stop_if_48k(std::size_t offset) { return make(id::stop_if_48k, Bytes(4, 0), offset); }

Block signal_level(bool high, std::size_t offset) {
    return make(id::set_signal_level, Bytes{1, 0, 0, 0, high ? std::uint8_t(1) : std::uint8_t(0)},
                offset);
}

Block text(ByteView text, std::size_t offset) {
    Bytes body{static_cast<std::uint8_t>(text.size())};
    append(body, text);
    return make(id::text_description, std::move(body), offset);
}

Block archive_info(const std::vector<ArchiveText>& texts, std::size_t offset) {
    Bytes entries{static_cast<std::uint8_t>(texts.size())};
    for (const ArchiveText& text : texts) {
        entries.push_back(text.id);
        entries.push_back(static_cast<std::uint8_t>(text.text.size()));
        append(entries, text.text);
    }
    Bytes body;
    put_le(body, entries.size(), 2);
    append(body, entries);
    return make(id::archive_info, std::move(body), offset);
}

Block generalised_pilot(const std::vector<Symbol>& table,
                        const std::vector<std::pair<std::uint8_t, std::uint16_t>>& stream,
                        std::size_t offset) {
    const unsigned pulses = widest(table);
    Bytes b;
    put_le(b, stream.size(), 4);
    b.push_back(static_cast<std::uint8_t>(pulses));
    b.push_back(static_cast<std::uint8_t>(table.size()));
    put_le(b, 0, 4);
    b.push_back(0);
    b.push_back(0);
    put_table(b, table, pulses);
    for (const auto& [symbol, repeats] : stream) {
        b.push_back(symbol);
        put_le(b, repeats, 2);
    }
    return generalised(std::move(b), offset);
}

Block generalised_bits(const std::vector<Symbol>& table, std::uint64_t bits, ByteView data,
                       std::size_t offset) {
    const unsigned pulses = widest(table);
    Bytes b;
    put_le(b, 0, 4);
    b.push_back(0);
    b.push_back(0);
    put_le(b, bits, 4);
    b.push_back(static_cast<std::uint8_t>(pulses));
    b.push_back(static_cast<std::uint8_t>(table.size()));
    put_table(b, table, pulses);
    append(b, data);
    return generalised(std::move(b), offset);
}

}  // namespace tape::blocks
