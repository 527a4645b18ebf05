#include "rules.h"

#include <algorithm>

namespace tape {

bool is_rom_header(const Block& block) {
    const auto data = data_bytes(block);
    return data && data->size() == 19 && (*data)[0] == 0x00;
}

std::optional<std::string> header_file_name(const Block& block) {
    if (!is_rom_header(block)) return std::nullopt;
    const ByteView name = data_bytes(block)->subspan(2, 10);
    return std::string(name.begin(), name.end());
}

bool is_stop(const Block& block) {
    return block.id == id::stop_if_48k || (block.id == id::pause && le16(block.body(), 0) == 0);
}

std::string block_name(const Tape& tape, std::size_t index) {
    auto name = tape.blocks[index].made_name.empty()
                    ? header_file_name(tape.blocks[index])
                    : std::optional<std::string>(tape.blocks[index].made_name);
    if (!name && index > 0 && data_bytes(tape.blocks[index]))
        name = header_file_name(tape.blocks[index - 1]);
    if (!name && tape.format == Format::pzx) name = browse_name(tape, index);
    if (!name) return {};
    std::string text;
    for (const char c : *name) text += c >= 0x20 && c < 0x7F ? c : '?';
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::optional<std::string> browse_name(const Tape& tape, std::size_t index) {
    for (std::size_t i = std::min(index + 1, tape.blocks.size()); i-- > 0;) {
        const Block& block = tape.blocks[i];
        if (block.id != id::text_description) continue;
        const ByteView text = block.body().subspan(1, block.body()[0]);
        return std::string(text.begin(), text.end());
    }
    return std::nullopt;
}

}  // namespace tape
