// Files of the tools: whole files read, and outputs written so that a failed
// or stopped run never leaves a partial file.
#pragma once

#include "bytes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tape {

// The path named by UTF-8 text: the tools take their arguments as UTF-8 on
// every system, and Windows names files in UTF-16 (on POSIX the bytes as
// they are). Every path made from text goes through here.
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 text of `path`, for messages and names kept as text: the one way
// back from path_from_utf8.
std::string utf8_name(const std::filesystem::path& path);

// Reads a whole file. Throws TapeError with the system's reason.
Bytes read_file(const std::filesystem::path& path);

// Reads the file at `path` and gives its bytes to `parse`; a TapeError from
// either comes out with the path before its message.
template <class Parse>
auto parse_file(const std::filesystem::path& path, Parse parse) {
    const Bytes content = read_file(path);
    try {
        return parse(ByteView(content));
    } catch (const TapeError& error) {
        throw TapeError(utf8_name(path) + ": " + error.what());
    }
}

// An output file written under a temporary name beside its target and renamed
// into place by commit(): a run that fails or throws before commit() leaves no
// partial file and does not touch an existing file of that name.
class AtomicFile {
public:
    // The file gets `mode` when given, else the usual mode for new files.
    // Throws TapeError when `target` is a device, pipe or socket, which a
    // file renamed into place would replace.
    explicit AtomicFile(std::filesystem::path target,
                        std::optional<std::filesystem::perms> mode = std::nullopt);  // throws
    ~AtomicFile();                                        // removes an uncommitted file
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(ByteView bytes);                           // throws TapeError
    // Closes the temporary file with its final mode, so that many files can
    // be written before any is committed. Throws TapeError.
    void finish();
    void commit();                                        // finishes, renames; throws TapeError

private:
    [[noreturn]] void fail(const std::string& what, std::error_code error);
    void forget_temporary();
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::optional<std::filesystem::perms> mode_;
    int fd_ = -1;
};

// Makes SIGHUP, SIGINT and SIGTERM (on Windows Ctrl-C, Ctrl-Break and a
// closed console) remove every AtomicFile's temporary file before they end
// the process, so that a tool stopped halfway leaves nothing.
void remove_temporary_files_on_signals();

// Writes a whole file through an AtomicFile.
void write_file_atomically(const std::filesystem::path& path, ByteView content,
                           std::optional<std::filesystem::perms> mode = std::nullopt);

// Writes all of `bytes` to `fd`, going on after interrupted or partial
// writes. Returns the error of the write that failed, whose message is the
// system's own words for it (a full disk: ENOSPC on POSIX, ERROR_DISK_FULL
// on Windows), or no error.
std::error_code write_all(int fd, ByteView bytes);

}  // namespace tape
