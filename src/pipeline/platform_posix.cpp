// The pipeline's system on Linux: folders held by descriptor, entries reached
// through it (openat and friends), tools started with posix_spawnp in a
// process group of their own.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace havrelin::platform {
namespace {

constexpr int grace_period_ms = 2000;
// How long a wait for the tool lasts before the face gets its turn again.
constexpr int keep_going_interval_ms = 10;

std::string reason_of(int error) { return std::strerror(error); }

Kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return Kind::regular;
    if (S_ISDIR(mode)) return Kind::folder;
    if (S_ISLNK(mode)) return Kind::link;
    return Kind::other;
}

Stamp stamp_of(const struct stat& status) {
    return {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino),
            std::int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
            std::uint64_t(status.st_size)};
}

int descriptor(const OpenFolder& folder) { return int(folder.handle()); }

const char* at_least_here(const std::string& path) { return path.empty() ? "." : path.c_str(); }

}  // namespace

char separator() { return '/'; }
bool is_separator(char c) { return c == '/'; }
bool names_ignore_case() { return false; }

PathStatus status_of(const std::string& path) {
    struct stat status {};
    if (::lstat(at_least_here(path), &status) == 0) return {kind_of(status.st_mode), std::nullopt};
    if (errno == ENOENT) return {Kind::missing, std::nullopt};
    return {Kind::missing, reason_of(errno)};
}

std::optional<std::string> make_folders(const std::string& path) {
    // mkdir with any missing parents; gives errno, or 0.
    const auto make = [](const auto& self, const std::string& folder) -> int {
        if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return 0;
        if (errno != ENOENT) return errno;
        std::size_t last = folder.size() - 1;
        while (last > 0 && folder[last] == '/') --last;
        const std::size_t parent_end = folder.rfind('/', last);
        if (parent_end == std::string::npos || parent_end == 0) return ENOENT;
        if (const int error = self(self, folder.substr(0, parent_end))) return error;
        return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
    };
    if (const int error = make(make, path)) return reason_of(error);
    return std::nullopt;
}

std::string not_a_folder_reason() { return reason_of(ENOTDIR); }

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
    other.handle_ = -1;
}

OpenFolder::~OpenFolder() {
    if (handle_ >= 0) ::close(int(handle_));
}

FolderOpening open_folder(const std::string& path) {
    const int fd = ::open(at_least_here(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return {OpenFolder(path, fd), false, std::nullopt};
    if (errno == ELOOP) return {std::nullopt, true, std::nullopt};
    return {std::nullopt, false, reason_of(errno)};
}

FolderCheck check_folder(const OpenFolder& folder) {
    struct stat now {}, opened {};
    if (::lstat(at_least_here(folder.path()), &now) != 0)
        return {Whereabouts::gone, reason_of(errno)};
    if (S_ISLNK(now.st_mode)) return {Whereabouts::link, {}};
    if (::fstat(descriptor(folder), &opened) != 0 || now.st_dev != opened.st_dev ||
        now.st_ino != opened.st_ino)
        return {Whereabouts::other, {}};
    return {};
}

std::vector<std::string> entry_names(const OpenFolder& folder) {
    // Read through a descriptor of its own, so that reading never moves
    // another's position.
    std::vector<std::string> names;
    const int copy = ::openat(descriptor(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

std::optional<Status> entry_status(const OpenFolder& folder, const std::string& name,
                                   bool follow_links) {
    struct stat status {};
    if (::fstatat(descriptor(folder), name.c_str(), &status, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return Status{kind_of(status.st_mode), stamp_of(status)};
}

std::optional<std::string> remove_entry(const OpenFolder& folder, const std::string& name) {
    if (::unlinkat(descriptor(folder), name.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
    return reason_of(errno);
}

Readability readability(const std::string& path) {
    if (path.empty()) return {false, false, reason_of(ENOENT)};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {false, false, reason_of(errno)};
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return {true, regular, {}};
}

namespace {

void write_to_standard_error(const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(STDERR_FILENO, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere to copy it to; the log still gets it
        bytes += written;
        count -= std::size_t(written);
    }
}

// Reads what the tool has written to its standard error so far, copies it on
// to ours and keeps it. Gives false once the pipe has no writer left.
bool pass_on_error_output(int pipe, std::string& kept) {
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(pipe, buffer, sizeof buffer);
        if (count > 0) {
            write_to_standard_error(buffer, std::size_t(count));
            kept.append(buffer, std::size_t(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return count < 0 && errno == EAGAIN;
        }
    }
}

// A descriptor that becomes readable when the process ends; -1 where the
// kernel has none (before Linux 5.3). (The C library's wrapper is not
// declared for C++ here.)
int exit_notice_of(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

bool has_exited(pid_t pid, int& status) {
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    return done == pid;
}

// Leaves nothing of the tool running behind a window that has gone: asks its
// whole process group to end (a tool that is a script has children of its
// own), and kills the group 2 s later if any of it is left. Reaps the tool and
// gives its wait status.
int end_early(pid_t pid) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(grace_period_ms);
    ::kill(-pid, SIGTERM);
    int status = 0;
    bool reaped = false;
    while (!(reaped = has_exited(pid, status)) && clock::now() < deadline) ::usleep(5000);
    if (!reaped) {
        ::kill(-pid, SIGKILL);
        return reap(pid);
    }
    // The tool has gone; its children may not have.
    while (::kill(-pid, 0) == 0 && clock::now() < deadline) ::usleep(20000);
    if (::kill(-pid, 0) == 0) ::kill(-pid, SIGKILL);
    return status;
}

// Waits for the tool's end, the face getting its turn at least every 10 ms;
// the ends of the pipe and of the process wake the wait at once. Gives the
// wait status.
int wait_for(pid_t pid, int error_pipe, std::string& error_output, const ToolWait& wait,
             bool& ended_early) {
    const int exit_notice = exit_notice_of(pid);
    bool pipe_open = true;
    int status = 0;
    while (true) {
        if (wait.stop_requested && wait.stop_requested()) {
            if (exit_notice >= 0) ::close(exit_notice);
            ended_early = true;
            return end_early(pid);
        }
        pollfd watched[2] = {{error_pipe, POLLIN, 0}, {exit_notice, POLLIN, 0}};
        const int count = ::poll(watched, 2, keep_going_interval_ms);
        if (count < 0 && errno != EINTR) {
            // Nothing to wait with: wait for the end here, without painting.
            if (exit_notice >= 0) ::close(exit_notice);
            return reap(pid);
        }
        if (pipe_open && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)))
            pipe_open = pass_on_error_output(error_pipe, error_output);
        if (!pipe_open) watched[0].fd = -1;
        const bool ended = exit_notice >= 0 ? (watched[1].revents & POLLIN) != 0
                                            : has_exited(pid, status);
        if (ended) {
            if (exit_notice >= 0) {
                ::close(exit_notice);
                return reap(pid);
            }
            return status;
        }
        if (wait.keep_going) wait.keep_going();
    }
}

}  // namespace

// posix_spawnp rather than fork: forking the whole window process costs a
// millisecond or more per tool on a tape of many chunks.
ProcessEnd run_process(const std::string& program, const std::vector<std::string>& arguments,
                       const ToolWait& wait) {
    ProcessEnd end;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        end.error = reason_of(errno);
        return end;
    }
    const int error_pipe = pipe_ends[0];
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    // A process group of its own, which the tool's children join, so that
    // ending the tool early ends all of them.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawn_error =
        ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawn_error != 0) {
        ::close(error_pipe);
        end.error = reason_of(spawn_error);
        return end;
    }
    ::fcntl(error_pipe, F_SETFL, O_NONBLOCK);
    const int status = wait_for(pid, error_pipe, end.error_output, wait, end.ended_early);
    pass_on_error_output(error_pipe, end.error_output);  // a child of the tool may still hold the pipe
    ::close(error_pipe);

    end.started = true;
    if (WIFEXITED(status))
        end.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

std::string signal_name(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    const std::string name = abbreviation ? std::string("SIG") + abbreviation : std::to_string(signal);
    return name + " (" + ::strsignal(signal) + ")";
}

}  // namespace havrelin::platform
