// What the files of the tools need from the system, one source file per
// system (files_posix.cpp, files_windows.cpp); files.cpp holds the rest.
#pragma once

#include "bytes.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

namespace tape::platform {

// The temporary files not yet renamed into place, which a stopped process
// removes (see remove_on_stop).
using PendingFiles = std::vector<const std::filesystem::path*>;

// Runs `change` (of the pending files) where the removal on a stop cannot
// run meanwhile, so that it never sees the list half-changed.
void guarded(const std::function<void()>& change);

// Makes a stop of the process (SIGHUP, SIGINT, SIGTERM; Ctrl-C, Ctrl-Break
// or a closed console window) remove each of `pending` first.
void remove_on_stop(const PendingFiles& pending);

// Throws TapeError when `target` is a thing a renamed file would wrongly
// take the place of (a device, a pipe, a socket).
void check_replaceable(const std::filesystem::path& target);

// A new file of our own under a temporary name beside `target`, open for
// writing: its descriptor and its name, or the error.
struct Temporary {
    int fd = -1;
    std::filesystem::path name;
    std::error_code error;
};
Temporary create_temporary(const std::filesystem::path& target);

// Gives the file open as `fd` (named `name`) `mode`, or the mode a new file
// would have.
std::error_code set_mode(int fd, const std::filesystem::path& name,
                         std::optional<std::filesystem::perms> mode);

// Closes `fd`, with the error of writing what was still buffered.
std::error_code close_file(int fd);

// Closes `fd`, its error ignored: a file given up on.
void close_quietly(int fd);

// Renames `from` to `to`, replacing a file there.
std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path`, its error ignored; safe in a signal handler on POSIX.
void remove_quietly(const std::filesystem::path& path);

}  // namespace tape::platform
