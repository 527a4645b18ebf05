#include "header_repair.h"

#include "regular_file.h"
#include "tzx.h"
#include "utf8.h"

#include <algorithm>
#include <vector>

namespace havrelin::tap {
namespace {

constexpr std::size_t name_field_size = 10;
constexpr std::size_t header_block_length = 19;
constexpr std::size_t length_word_size = 2;
constexpr std::uint16_t code_address = 0x8000;

std::array<std::uint8_t, name_field_size> name_field(std::string_view name_utf8) {
    std::array<std::uint8_t, name_field_size> field{};
    std::size_t filled = 0;
    std::size_t code_points = 0;
    while (code_points < name_field_size && !name_utf8.empty()) {
        const std::size_t length = utf8_sequence_length(name_utf8);
        if (length == 1) field[filled++] = static_cast<std::uint8_t>(name_utf8.front());
        name_utf8.remove_prefix(length == 0 ? 1 : length);
        ++code_points;
    }
    for (; code_points < name_field_size; ++code_points) field[filled++] = ' ';
    return field;
}

RepairResult failure(const std::filesystem::path& tap_file, const std::string& why) {
    return {RepairOutcome::failed, tape::utf8_name(tap_file) + ": " + why};
}

}  // namespace

std::array<std::uint8_t, 21> code_header(std::string_view name_utf8, std::uint16_t data_len) {
    tape::Bytes block;
    tape::put_le(block, header_block_length, length_word_size);
    block.push_back(0x00);  // flag: header
    block.push_back(3);     // type: code
    const auto name = name_field(name_utf8);
    block.insert(block.end(), name.begin(), name.end());
    tape::put_le(block, data_len, 2);
    tape::put_le(block, code_address, 2);  // where the code loads
    tape::put_le(block, code_address, 2);  // the second parameter, for code the same
    block.push_back(tape::xor_sum(tape::ByteView(block).subspan(length_word_size)));
    std::array<std::uint8_t, 21> header{};
    std::copy(block.begin(), block.end(), header.begin());
    return header;
}

RepairResult force_hardware_header(const std::filesystem::path& tap_file,
                                   const std::string& name_utf8) {
    RegularFile old_file;
    try {
        old_file = read_regular_file(tap_file);
    } catch (const tape::TapeError& error) {
        return {RepairOutcome::failed, error.what()};
    }
    const tape::Bytes& old_content = old_file.content;
    if (old_content.size() < 2 * length_word_size)
        return failure(tap_file, std::to_string(old_content.size()) +
                                     " bytes, too short for a TAP block (at least 4)");
    const std::size_t block_length = tape::le16(old_content, 0);
    if (block_length == header_block_length) return {RepairOutcome::nothing_to_do, {}};
    if (block_length < 2)
        return failure(tap_file, "first block of " + std::to_string(block_length) +
                                     " bytes has no room for its flag and checksum");
    if (length_word_size + block_length > old_content.size())
        return failure(tap_file, "first block of " + std::to_string(block_length) +
                                     " bytes runs past the end of the " +
                                     std::to_string(old_content.size()) + "-byte file");
    // The header describes the data of the block after it: its payload
    // without the flag and checksum bytes.
    const std::size_t data_len = block_length - 2;
    if (data_len > 0xFFFF)
        return failure(tap_file, "data length " + std::to_string(data_len) +
                                     " does not fit a header's 16-bit field");

    const auto header = code_header(name_utf8, static_cast<std::uint16_t>(data_len));
    std::vector<std::uint8_t> new_content(header.begin(), header.end());
    new_content.insert(new_content.end(), old_content.begin(), old_content.end());
    try {
        tape::write_file_atomically(tap_file, new_content, old_file.mode);
    } catch (const tape::TapeError& error) {
        return {RepairOutcome::failed, error.what()};
    }
    return {RepairOutcome::header_added, {}};
}

}  // namespace havrelin::tap
