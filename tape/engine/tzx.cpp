#include "tzx.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace tape {
namespace {

constexpr std::array<std::uint8_t, 8> signature = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A};
constexpr std::size_t header_size = 10;

std::string hex(std::size_t value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*zX", width, value);
    return text;
}

// Why a block body cannot be right; thrown inside body_length and given its
// place by parse_tzx.
struct BadBody {
    std::string reason;
};

// The body must hold `wanted` bytes; `rest` is all the file has after the ID.
void need(ByteView rest, std::size_t wanted) {
    if (rest.size() < wanted) throw BadBody{"runs past the end of the file"};
}

// A length field that counts the rest of the body, starting after the field.
std::size_t counted(ByteView rest, std::size_t field_at, std::size_t field_size,
                    std::size_t value) {
    std::size_t size = field_at + field_size + value;
    need(rest, size);
    return size;
}

// Generalised data: the symbol tables and streams must fit the block length.
void check_generalised(ByteView body) {
    const std::uint32_t totp = le32(body, 2), totd = le32(body, 8);
    const unsigned npp = body[6], asp = body[7] ? body[7] : 256;
    const unsigned npd = body[12], asd = body[13] ? body[13] : 256;
    std::uint64_t size = 14;
    if (totp > 0) size += std::uint64_t(asp) * (1 + 2 * npp) + std::uint64_t(totp) * 3;
    if (totd > 0) {
        unsigned bits = 0;
        while ((1u << bits) < asd) ++bits;
        size += std::uint64_t(asd) * (1 + 2 * npd) + (std::uint64_t(totd) * bits + 7) / 8;
    }
    if (size > body.size()) throw BadBody{"its symbol tables and data run past its length"};
}

// Entries of (offset or id, text length, text) that must exactly fill a body.
void check_entries(ByteView body, std::size_t first, std::size_t count, std::size_t head) {
    std::size_t at = first;
    for (std::size_t i = 0; i < count; ++i) {
        if (at + head > body.size()) throw BadBody{"its entries run past its length"};
        at += head + body[at + head - 1];
    }
    if (at > body.size()) throw BadBody{"its entries run past its length"};
}

// The length of the body of a block with `id`, given the bytes after the ID.
std::size_t body_length(std::uint8_t block_id, ByteView rest) {
    switch (block_id) {
    case id::standard_data: need(rest, 4); return counted(rest, 2, 2, le16(rest, 2));
    case id::turbo_data: need(rest, 18); return counted(rest, 15, 3, le24(rest, 15));
    case id::pure_tone: need(rest, 4); return 4;
    case id::pulse_sequence: need(rest, 1); return counted(rest, 0, 1, 2 * rest[0]);
    case id::pure_data: need(rest, 10); return counted(rest, 7, 3, le24(rest, 7));
    case id::direct_recording: need(rest, 8); return counted(rest, 5, 3, le24(rest, 5));
    case id::csw_recording: {
        need(rest, 4);
        const std::uint32_t length = le32(rest, 0);
        if (length < 10) throw BadBody{"its length is too small for its fields"};
        return counted(rest, 0, 4, length);
    }
    case id::generalised_data: {
        need(rest, 4);
        const std::uint32_t length = le32(rest, 0);
        if (length < 14) throw BadBody{"its length is too small for its fields"};
        const std::size_t size = counted(rest, 0, 4, length);
        check_generalised(rest.subspan(4, length));
        return size;
    }
    case id::pause: case id::jump: case id::loop_start: need(rest, 2); return 2;
    case id::group_start: need(rest, 1); return counted(rest, 0, 1, rest[0]);
    case id::group_end: case id::loop_end: case id::return_from_sequence: return 0;
    case id::call_sequence: need(rest, 2); return counted(rest, 0, 2, 2 * le16(rest, 0));
    case id::select: {
        need(rest, 2);
        const unsigned length = le16(rest, 0);
        const std::size_t size = counted(rest, 0, 2, length);
        if (length < 1) throw BadBody{"its length is too small for its fields"};
        check_entries(rest.subspan(2, length), 1, rest[2], 3);
        return size;
    }
    case id::stop_if_48k:
        need(rest, 4);
        if (le32(rest, 0) != 0) throw BadBody{"its length must be 0"};
        return 4;
    case id::set_signal_level:
        need(rest, 4);
        if (le32(rest, 0) != 1) throw BadBody{"its length must be 1"};
        need(rest, 5);
        return 5;
    case id::text_description: need(rest, 1); return counted(rest, 0, 1, rest[0]);
    case id::message: need(rest, 2); return counted(rest, 1, 1, rest[1]);
    case id::archive_info: {
        need(rest, 2);
        const unsigned length = le16(rest, 0);
        const std::size_t size = counted(rest, 0, 2, length);
        if (length < 1) throw BadBody{"its length is too small for its fields"};
        check_entries(rest.subspan(2, length), 1, rest[2], 2);
        return size;
    }
    case id::hardware_type: need(rest, 1); return counted(rest, 0, 1, 3 * rest[0]);
    case id::emulation_info: need(rest, 8); return 8;
    case id::custom_info: need(rest, 20); return counted(rest, 16, 4, le32(rest, 16));
    case id::snapshot: need(rest, 4); return counted(rest, 1, 3, le24(rest, 1));
    case id::glue: need(rest, 9); return 9;
    default:  // 0x16, 0x17 and every ID the format does not list
        need(rest, 4);
        return counted(rest, 0, 4, le32(rest, 0));
    }
}

[[noreturn]] void fail_io(const std::filesystem::path& path, const std::string& what) {
    throw TapeError(path.string() + ": " + what + ": " + std::strerror(errno));
}

}  // namespace

std::string block_kind(std::uint8_t block_id) {
    switch (block_id) {
    case id::standard_data: return "standard speed data";
    case id::turbo_data: return "turbo speed data";
    case id::pure_tone: return "pure tone";
    case id::pulse_sequence: return "pulse sequence";
    case id::pure_data: return "pure data";
    case id::direct_recording: return "direct recording";
    case id::c64_rom: return "C64 ROM data";
    case id::c64_turbo: return "C64 turbo data";
    case id::csw_recording: return "CSW recording";
    case id::generalised_data: return "generalised data";
    case id::pause: return "pause";
    case id::group_start: return "group start";
    case id::group_end: return "group end";
    case id::jump: return "jump";
    case id::loop_start: return "loop start";
    case id::loop_end: return "loop end";
    case id::call_sequence: return "call sequence";
    case id::return_from_sequence: return "return from sequence";
    case id::select: return "select";
    case id::stop_if_48k: return "stop the tape if in 48K mode";
    case id::set_signal_level: return "set signal level";
    case id::text_description: return "text description";
    case id::message: return "message";
    case id::archive_info: return "archive info";
    case id::hardware_type: return "hardware type";
    case id::emulation_info: return "emulation info";
    case id::custom_info: return "custom info";
    case id::snapshot: return "snapshot";
    case id::glue: return "glue";
    default: return "unknown block";
    }
}

std::string block_place(std::size_t index, std::uint8_t block_id, std::size_t offset) {
    return "block " + std::to_string(index + 1) + " (ID " + hex(block_id, 2) + ", " +
           block_kind(block_id) + ") at offset " + hex(offset, 0) + ": ";
}

bool makes_sound(std::uint8_t block_id) {
    return (block_id >= id::standard_data && block_id <= id::direct_recording) ||
           block_id == id::csw_recording || block_id == id::generalised_data;
}

Tape parse_tzx(ByteView file) {
    if (file.size() < signature.size() ||
        !std::equal(signature.begin(), signature.end(), file.begin()))
        throw TapeError("not a TZX file (no ZXTape! signature)");
    if (file.size() < header_size) throw TapeError("the TZX header is cut short");
    Tape tape;
    tape.major = file[8];
    tape.minor = file[9];
    if (tape.major != 1)
        throw TapeError("unsupported TZX version " + std::to_string(tape.major) + "." +
                        std::to_string(tape.minor) + " (only version 1 is known)");
    std::size_t at = header_size;
    while (at < file.size()) {
        const std::uint8_t block_id = file[at];
        std::size_t length = 0;
        try {
            length = body_length(block_id, file.subspan(at + 1));
        } catch (const BadBody& bad) {
            throw TapeError(block_place(tape.blocks.size(), block_id, at) + bad.reason);
        }
        const auto whole = file.subspan(at, 1 + length);
        tape.blocks.push_back(Block{block_id, at, Bytes(whole.begin(), whole.end())});
        at += 1 + length;
    }
    return tape;
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail_io(path, "cannot open");
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw TapeError(path.string() + ": is a folder, not a file");
    Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail_io(path, "cannot read");
    return content;
}

Tape read_tzx_file(const std::filesystem::path& path) {
    const Bytes content = read_file(path);
    try {
        return parse_tzx(content);
    } catch (const TapeError& error) {
        throw TapeError(path.string() + ": " + error.what());
    }
}

std::optional<ByteView> data_bytes(const Block& block) {
    std::size_t fields = 0;
    switch (block.id) {
    case id::standard_data: fields = 4; break;
    case id::turbo_data: fields = 18; break;
    case id::pure_data: fields = 10; break;
    default: return std::nullopt;
    }
    if (block.bytes.size() < 1 + fields)
        throw TapeError(block_kind(block.id) + " block at offset " + hex(block.offset, 0) +
                        " is shorter than its fields");
    return block.body().subspan(fields);
}

Bytes tzx_image(const Tape& tape) {
    Bytes image(signature.begin(), signature.end());
    image.push_back(tape.major);
    image.push_back(tape.minor);
    for (const Block& block : tape.blocks)
        image.insert(image.end(), block.bytes.begin(), block.bytes.end());
    return image;
}

namespace {

// The temporary files of this process not yet renamed into place, so that a
// tool ended by a signal removes them instead of leaving partial files. The
// list changes only while signals are blocked, so the handler never sees it
// half-changed.
std::vector<const std::filesystem::path*> pending_temporaries;

class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        ::sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

extern "C" void remove_pending_and_die(int signal) {
    for (const std::filesystem::path* path : pending_temporaries) ::unlink(path->c_str());
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void remove_temporary_files_on_signals() {
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) ::signal(signal, remove_pending_and_die);
}

AtomicFile::AtomicFile(std::filesystem::path target, std::optional<std::filesystem::perms> mode)
    : target_(std::move(target)), mode_(mode) {
    const std::filesystem::path folder =
        target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    SignalsBlocked blocked;
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) fail_io(target_, "cannot create a file in " + folder.string());
    temporary_ = pattern;
    pending_temporaries.push_back(&temporary_);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        forget_temporary();
    }
}

void AtomicFile::forget_temporary() {
    SignalsBlocked blocked;
    std::erase(pending_temporaries, &temporary_);
    temporary_.clear();
}

void AtomicFile::fail(const std::string& what) {
    const int saved = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    forget_temporary();
    errno = saved;
    fail_io(target_, what);
}

void AtomicFile::write(ByteView bytes) {
    if (fd_ < 0) throw TapeError(target_.string() + ": written after it was closed");
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write");
        written += static_cast<std::size_t>(n);
    }
}

void AtomicFile::finish() {
    if (fd_ < 0) throw TapeError(target_.string() + ": finished after it was closed");
    // mkstemp makes the file private to its owner; give it the mode asked
    // for, or the one a newly created file would have.
    mode_t mode = 0;
    if (mode_) {
        mode = static_cast<mode_t>(*mode_ & std::filesystem::perms::mask);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd_, mode) != 0) fail("cannot set permissions");
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot write");
}

void AtomicFile::commit() {
    if (temporary_.empty()) throw TapeError(target_.string() + ": nothing left to commit");
    if (fd_ >= 0) finish();
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail("cannot replace");
    forget_temporary();
}

void write_file_atomically(const std::filesystem::path& path, ByteView content,
                           std::optional<std::filesystem::perms> mode) {
    AtomicFile file(path, mode);
    file.write(content);
    file.commit();
}

}  // namespace tape
