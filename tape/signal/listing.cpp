#include "listing.h"

#include "rules.h"

#include <cstdio>

namespace tape {
namespace {

// Text stored on a tape as the listing shows it: a carriage return (which
// ends a line in the tape's texts) as a space, other characters that cannot
// be printed as '?', trailing spaces trimmed.
std::string printable(ByteView text) {
    std::string shown;
    for (const std::uint8_t c : text) shown += c == '\r' ? ' ' : c >= 0x20 && c < 0x7F ? char(c) : '?';
    shown.erase(shown.find_last_not_of(' ') + 1);
    return shown;
}

// `count` bytes from `at` in `body`, or as many as there are.
ByteView part(ByteView body, std::size_t at, std::size_t count) {
    if (at >= body.size()) return {};
    return body.subspan(at, std::min(count, body.size() - at));
}

// What a block that holds text says: a text description's or message's text,
// a group's name, an archive info's title; nullopt for other blocks.
std::optional<std::string> block_text(const Block& block) {
    const ByteView body = block.body();
    switch (block.id) {
    case id::text_description:
    case id::group_start:
        if (body.empty()) return std::nullopt;
        return printable(part(body, 1, body[0]));
    case id::message:
        if (body.size() < 2) return std::nullopt;
        return printable(part(body, 2, body[1]));
    case id::archive_info: {
        if (body.size() < 3) return std::nullopt;
        std::size_t at = 3;
        for (unsigned entry = 0; entry < body[2] && at + 2 <= body.size(); ++entry) {
            const std::size_t length = body[at + 1];
            if (body[at] == 0x00) return printable(part(body, at + 2, length));  // the title
            at += 2 + length;
        }
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

// What the ROM says of a header as it loads it: "Program: ", "Bytes: ", ...
std::string header_type_text(const Block& block) {
    switch ((*data_bytes(block))[1]) {
    case 0: return "Program: ";
    case 1: return "Number array: ";
    case 2: return "Character array: ";
    case 3: return "Bytes: ";
    default: return "";
    }
}

// The name a block has in the listing: its header's file name after the kind
// of file the header announces, the text it holds, or its name as the
// counter shows it; empty when it has none.
std::string listed_name(const Tape& tape, std::size_t index) {
    const Block& block = tape.blocks[index];
    if (const auto text = block_text(block)) return text->empty() ? "" : "\"" + *text + "\"";
    const std::string name = block_name(tape, index);
    if (is_rom_header(block)) return header_type_text(block) + "\"" + name + "\"";
    return name.empty() ? "" : "\"" + name + "\"";
}

}  // namespace

std::vector<ListedBlock> list_blocks(const Tape& tape) {
    std::vector<ListedBlock> listed;
    for (std::size_t i = 0; i < tape.blocks.size(); ++i)
        listed.push_back({block_kind(tape.blocks[i]), listed_name(tape, i),
                          is_stop(tape.blocks[i]), std::nullopt, 0});
    std::uint64_t now = 0;
    std::optional<std::size_t> current;
    play_timing(
        tape, [&](std::uint64_t duration, bool) {
            now += duration;
            if (current) listed[*current].length += duration;
        },
        [&](std::size_t block) {
            current = block;
            if (!listed[block].start) listed[block].start = now;
        });
    return listed;
}

std::string tstates_text(std::uint64_t tstates) {
    const std::uint64_t ms = (tstates + tstates_per_second / 2000) / (tstates_per_second / 1000);
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02llu.%03llu",
                  static_cast<unsigned long long>(ms / 60000),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

std::string listing_text(const Tape& tape) {
    const std::vector<ListedBlock> listed = list_blocks(tape);
    const int width = static_cast<int>(std::to_string(listed.size()).size());
    std::string text;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const ListedBlock& block = listed[i];
        char number[32];
        std::snprintf(number, sizeof number, "%*zu", width, i + 1);
        text += std::string(number) + "  " + block.kind;
        if (!block.name.empty()) text += "  " + block.name;
        if (!block.start)
            text += "  never played";
        else if (block.stop)
            text += "  at " + tstates_text(*block.start) + "  stops the tape";
        else
            text += "  at " + tstates_text(*block.start) + "  lasts " + tstates_text(block.length);
        text += "\n";
    }
    return text;
}

}  // namespace tape
