// File handling of the tools: whole files read, and outputs written atomically.
#include "files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tape {
namespace {

[[noreturn]] void fail_io(const std::filesystem::path& path, const std::string& what) {
    throw TapeError(path.string() + ": " + what + ": " + std::strerror(errno));
}

}  // namespace

int write_all(int fd, ByteView bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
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
    // Renaming over a device or a pipe would put a plain file in its place:
    // `-o /dev/null` run as root would take /dev/null away from the system.
    struct stat status {};
    if (::lstat(target_.c_str(), &status) == 0 &&
        (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode) ||
         S_ISSOCK(status.st_mode)))
        throw TapeError(target_.string() +
                        ": is a device, pipe or socket, not a file; not replacing it (standard "
                        "output is '-')");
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
    if (const int error = write_all(fd_, bytes)) {
        errno = error;
        fail("cannot write");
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
