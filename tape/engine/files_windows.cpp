// The files of the tools on Windows: names in UTF-16 throughout, a console
// control handler in place of signals, MoveFileExW to replace.
#include "files.h"
#include "files_platform.h"
#include "windows_text.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>

namespace tape {

std::string utf8_from_utf16(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string converted(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    converted.pop_back();  // the terminating null
    return converted;
}

std::wstring utf16_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring converted(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                          size);
    return converted;
}

std::wstring command_line_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_name(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// WriteFile itself, whose error says what went wrong: the C runtime's _write
// turns a write cut short by a full disk into EINVAL, "Invalid argument".
std::error_code write_all(int fd, ByteView bytes) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) return {EBADF, std::generic_category()};
    while (!bytes.empty()) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), part, &written, nullptr))
            return {static_cast<int>(::GetLastError()), std::system_category()};
        if (written == 0) return {EIO, std::generic_category()};
        bytes = bytes.subspan(written);
    }
    return {};
}

namespace platform {
namespace {

std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// The console's handler runs on a thread of its own: this lock keeps it from
// the list while the main thread changes it, and the handler never gives it
// back, so that no new temporary file starts as the process ends.
std::mutex pending_lock;
const PendingFiles* stop_removes = nullptr;

BOOL WINAPI remove_pending_on_stop(DWORD) {
    pending_lock.lock();
    if (stop_removes != nullptr)
        for (const std::filesystem::path* path : *stop_removes) ::DeleteFileW(path->c_str());
    // Ended at once, as a signal ends a POSIX process, and with the status of
    // Ctrl-C: wine's own handler would end it with 0, as if it had succeeded.
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

void guarded(const std::function<void()>& change) {
    const std::lock_guard<std::mutex> lock(pending_lock);
    change();
}

void remove_on_stop(const PendingFiles& pending) {
    stop_removes = &pending;
    ::SetConsoleCtrlHandler(remove_pending_on_stop, TRUE);
}

// Windows has no device files among ordinary names that a rename could take
// the place of; MoveFileExW refuses the reserved names (NUL, CON) itself.
void check_replaceable(const std::filesystem::path&) {}

Temporary create_temporary(const std::filesystem::path& target) {
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(letters) - 2);
    Temporary temporary;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = L"." + target.filename().wstring() + L".";
        for (int i = 0; i < 6; ++i) name += letters[pick(random)];
        temporary.name = folder / name;
        // Shared for deletion, so that the console's handler can remove the
        // file while it is still open for writing.
        const HANDLE handle = ::CreateFileW(temporary.name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            temporary.error = last_error();
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            break;
        }
        temporary.fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (temporary.fd >= 0) return temporary;
        temporary.error = {errno, std::generic_category()};
        ::CloseHandle(handle);
        ::DeleteFileW(temporary.name.c_str());
        break;
    }
    temporary.name.clear();
    return temporary;
}

std::error_code set_mode(int, const std::filesystem::path& name,
                         std::optional<std::filesystem::perms> mode) {
    // Windows keeps only whether a file may be written: a new file may.
    std::error_code error;
    if (mode) std::filesystem::permissions(name, *mode, error);
    return error;
}

std::error_code close_file(int fd) {
    return ::_close(fd) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
}

void close_quietly(int fd) { ::_close(fd); }

std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? std::error_code()
                                                                              : last_error();
}

void remove_quietly(const std::filesystem::path& path) { ::DeleteFileW(path.c_str()); }

}  // namespace platform
}  // namespace tape
