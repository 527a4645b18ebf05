// File handling of the tools: whole files read, and outputs written atomically.
// What differs between systems is in files_posix.cpp and files_windows.cpp.
#include "files.h"

#include "files_platform.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tape {
namespace {

[[noreturn]] void fail_io(const std::filesystem::path& path, const std::string& what,
                          const std::string& reason) {
    throw TapeError(utf8_name(path) + ": " + what + ": " + reason);
}

// The temporary files of this process not yet renamed into place, so that a
// tool that is stopped removes them instead of leaving partial files. The
// list changes only through platform::guarded.
platform::PendingFiles pending_temporaries;

}  // namespace

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail_io(path, "cannot open", std::strerror(errno));
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw TapeError(utf8_name(path) + ": is a folder, not a file");
    Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail_io(path, "cannot read", std::strerror(errno));
    return content;
}

void remove_temporary_files_on_signals() { platform::remove_on_stop(pending_temporaries); }

AtomicFile::AtomicFile(std::filesystem::path target, std::optional<std::filesystem::perms> mode)
    : target_(std::move(target)), mode_(mode) {
    platform::check_replaceable(target_);
    const std::filesystem::path folder =
        target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    platform::guarded([this, &folder] {
        platform::Temporary temporary = platform::create_temporary(target_);
        if (temporary.fd < 0)
            fail_io(target_, "cannot create a file in " + utf8_name(folder),
                    temporary.error.message());
        fd_ = temporary.fd;
        temporary_ = std::move(temporary.name);
        pending_temporaries.push_back(&temporary_);
    });
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) platform::close_quietly(fd_);
    if (!temporary_.empty()) {
        platform::remove_quietly(temporary_);
        forget_temporary();
    }
}

void AtomicFile::forget_temporary() {
    platform::guarded([this] {
        std::erase(pending_temporaries, &temporary_);
        temporary_.clear();
    });
}

void AtomicFile::fail(const std::string& what, std::error_code error) {
    if (fd_ >= 0) platform::close_quietly(fd_);
    fd_ = -1;
    platform::remove_quietly(temporary_);
    forget_temporary();
    fail_io(target_, what, error.message());
}

void AtomicFile::write(ByteView bytes) {
    if (fd_ < 0) throw TapeError(utf8_name(target_) + ": written after it was closed");
    if (const std::error_code error = write_all(fd_, bytes)) fail("cannot write", error);
}

void AtomicFile::finish() {
    if (fd_ < 0) throw TapeError(utf8_name(target_) + ": finished after it was closed");
    if (const std::error_code error = platform::set_mode(fd_, temporary_, mode_))
        fail("cannot set permissions", error);
    const int fd = fd_;
    fd_ = -1;
    if (const std::error_code error = platform::close_file(fd)) fail("cannot write", error);
}

void AtomicFile::commit() {
    if (temporary_.empty()) throw TapeError(utf8_name(target_) + ": nothing left to commit");
    if (fd_ >= 0) finish();
    if (const std::error_code error = platform::replace(temporary_, target_))
        fail("cannot replace", error);
    forget_temporary();
}

void write_file_atomically(const std::filesystem::path& path, ByteView content,
                           std::optional<std::filesystem::perms> mode) {
    AtomicFile file(path, mode);
    file.write(content);
    file.commit();
}

}  // namespace tape
