#include "header_repair.h"

#include "tzx.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace havrelin::tap {
namespace {

constexpr std::size_t name_field_size = 10;
constexpr std::size_t header_block_length = 19;
constexpr std::size_t length_word_size = 2;
constexpr std::uint16_t code_address = 0x8000;

// Length of the well-formed UTF-8 sequence that `text` starts with, or 0 when
// it starts with an invalid byte. Overlong forms, surrogates and code points
// past U+10FFFF are invalid.
std::size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < second_low || byte(1) > second_high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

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
    return {RepairOutcome::failed, tap_file.string() + ": " + why};
}

struct RegularFile {
    tape::Bytes content;
    std::filesystem::perms mode;
};

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// Opened without following a symbolic link and without blocking: a FIFO or a
// device left where the TAP should be is refused at once, not waited on until
// something writes to it. Throws TapeError.
RegularFile read_regular_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        throw tape::TapeError(path.string() + ": cannot open: " +
                              (reason == ELOOP ? std::string("it is a symbolic link, not followed")
                                               : std::strerror(reason)));
    }
    const Descriptor file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        throw tape::TapeError(path.string() + ": cannot read its status: " + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw tape::TapeError(path.string() + ": is " + kind_of(status.st_mode) +
                              ", not a regular file");
    RegularFile regular{{}, std::filesystem::perms(status.st_mode & 07777)};
    std::uint8_t buffer[65536];
    while (true) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw tape::TapeError(path.string() + ": cannot read: " + std::strerror(errno));
        if (count == 0) return regular;
        regular.content.insert(regular.content.end(), buffer, buffer + count);
    }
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
