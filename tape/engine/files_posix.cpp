// The files of the tools on POSIX systems: signals, mkstemp, rename.
#include "files.h"
#include "files_platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace tape {

std::filesystem::path path_from_utf8(std::string_view text) { return std::string(text); }

std::string utf8_name(const std::filesystem::path& path) { return path.string(); }

std::error_code write_all(int fd, ByteView bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {n < 0 ? errno : EIO, std::generic_category()};
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

const PendingFiles* stop_removes = nullptr;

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
    if (stop_removes != nullptr)
        for (const std::filesystem::path* path : *stop_removes) ::unlink(path->c_str());
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void guarded(const std::function<void()>& change) {
    SignalsBlocked blocked;
    change();
}

void remove_on_stop(const PendingFiles& pending) {
    stop_removes = &pending;
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) ::signal(signal, remove_pending_and_die);
}

void check_replaceable(const std::filesystem::path& target) {
    // Renaming over a device or a pipe would put a plain file in its place:
    // `-o /dev/null` run as root would take /dev/null away from the system.
    struct stat status {};
    if (::lstat(target.c_str(), &status) == 0 &&
        (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode) ||
         S_ISSOCK(status.st_mode)))
        throw TapeError(target.string() +
                        ": is a device, pipe or socket, not a file; not replacing it (standard "
                        "output is '-')");
}

Temporary create_temporary(const std::filesystem::path& target) {
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    Temporary temporary;
    temporary.fd = ::mkstemp(pattern.data());
    if (temporary.fd < 0) temporary.error = last_error();
    else temporary.name = pattern;
    return temporary;
}

std::error_code set_mode(int fd, const std::filesystem::path&,
                         std::optional<std::filesystem::perms> mode) {
    // mkstemp makes the file private to its owner; give it the mode asked
    // for, or the one a newly created file would have.
    mode_t bits = 0;
    if (mode) {
        bits = static_cast<mode_t>(*mode & std::filesystem::perms::mask);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        bits = 0666 & ~mask;
    }
    return ::fchmod(fd, bits) == 0 ? std::error_code() : last_error();
}

std::error_code close_file(int fd) { return ::close(fd) == 0 ? std::error_code() : last_error(); }

void close_quietly(int fd) { ::close(fd); }

std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

void remove_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace platform
}  // namespace tape
