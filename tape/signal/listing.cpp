#include "listing.h"

#include "rules.h"

#include <cstdio>

namespace tape {

std::vector<ListedBlock> list_blocks(const Tape& tape) {
    std::vector<ListedBlock> listed;
    for (std::size_t i = 0; i < tape.blocks.size(); ++i)
        listed.push_back({block_kind(tape.blocks[i].id), block_name(tape, i), std::nullopt, 0});
    std::uint64_t now = 0;
    std::optional<std::size_t> current;
    play_signal(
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
        if (!block.name.empty()) text += "  \"" + block.name + "\"";
        text += block.start ? "  at " + tstates_text(*block.start) + "  lasts " +
                                  tstates_text(block.length)
                            : "  never played";
        text += "\n";
    }
    return text;
}

}  // namespace tape
