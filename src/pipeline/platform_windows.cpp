// The pipeline's system on Windows: names in UTF-16 at every call, a folder
// held open so that it cannot be moved or replaced meanwhile, reparse points
// (links, junctions) never followed where a folder should be, and each tool
// run in a job object that ends it with everything it started.
#include "platform.h"

#include "windows_text.h"

#include <windows.h>

#include <chrono>

namespace havrelin::platform {
namespace {

constexpr DWORD grace_period_ms = 2000;
// How long a wait for the tool lasts before the face gets its turn again;
// a message for the face's windows ends it at once.
constexpr DWORD keep_going_interval_ms = 10;

std::wstring wide(const std::string& text) { return tape::utf16_from_utf8(text); }

std::wstring wide_path(const std::string& path) { return wide(path.empty() ? "." : path); }

// The system's words for an error, in UTF-8, without the closing full stop.
std::string reason_of(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = length > 0 ? tape::utf8_from_utf16(text) : "error " + std::to_string(error);
    if (text) ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

std::string last_reason() { return reason_of(::GetLastError()); }

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

Kind kind_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return Kind::other;
    return Kind::regular;
}

std::int64_t ticks(FILETIME time) {
    return std::int64_t((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

HANDLE handle_of(const OpenFolder& folder) { return reinterpret_cast<HANDLE>(folder.handle()); }

// A folder opened as itself, a reparse point not followed. `share_delete`
// lets others move or remove it while it is open.
HANDLE open_as_itself(const std::string& path, bool share_delete) {
    return ::CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? FILE_SHARE_DELETE : 0),
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::string entry_path(const OpenFolder& folder, const std::string& name) {
    const std::string& path = folder.path();
    if (path.empty()) return name;
    return is_separator(path.back()) ? path + name : path + '\\' + name;
}

}  // namespace

char separator() { return '\\'; }
bool is_separator(char c) { return c == '/' || c == '\\'; }
bool names_ignore_case() { return true; }

PathStatus status_of(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(wide_path(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return {kind_of(attributes), std::nullopt};
    const DWORD error = ::GetLastError();
    if (is_missing(error)) return {Kind::missing, std::nullopt};
    return {Kind::missing, reason_of(error)};
}

std::optional<std::string> make_folders(const std::string& path) {
    // CreateDirectoryW with any missing parents; gives the error, or 0.
    const auto make = [](const auto& self, const std::string& folder) -> DWORD {
        if (::CreateDirectoryW(wide(folder).c_str(), nullptr)) return 0;
        DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS) return 0;
        if (error != ERROR_PATH_NOT_FOUND) return error;
        std::size_t last = folder.size();
        while (last > 0 && is_separator(folder[last - 1])) --last;
        std::size_t parent_end = last;
        while (parent_end > 0 && !is_separator(folder[parent_end - 1])) --parent_end;
        // "C:\" or "\\server\share\" has no parent to make; "Z:name" lies on Z: itself.
        if (parent_end <= 1 || folder[parent_end - 2] == ':') return error;
        if (const DWORD parent_error = self(self, folder.substr(0, parent_end - 1))) return parent_error;
        if (::CreateDirectoryW(wide(folder).c_str(), nullptr)) return 0;
        error = ::GetLastError();
        return error == ERROR_ALREADY_EXISTS ? 0 : error;
    };
    if (const DWORD error = make(make, path)) return reason_of(error);
    return std::nullopt;
}

std::string not_a_folder_reason() { return reason_of(ERROR_DIRECTORY); }

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
    other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

OpenFolder::~OpenFolder() {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
}

FolderOpening open_folder(const std::string& path) {
    // Held without sharing its deletion: while a phase works in it, nobody
    // can move the folder away or put a link in its place.
    const HANDLE handle = open_as_itself(path, false);
    if (handle == INVALID_HANDLE_VALUE) return {std::nullopt, false, last_reason()};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        const std::string reason = last_reason();
        ::CloseHandle(handle);
        return {std::nullopt, false, reason};
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        ::CloseHandle(handle);
        return {std::nullopt, true, std::nullopt};
    }
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(handle);
        return {std::nullopt, false, not_a_folder_reason()};
    }
    return {OpenFolder(path, reinterpret_cast<std::intptr_t>(handle)), false, std::nullopt};
}

FolderCheck check_folder(const OpenFolder& folder) {
    const DWORD attributes = ::GetFileAttributesW(wide_path(folder.path()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {Whereabouts::gone, last_reason()};
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return {Whereabouts::link, {}};
    const HANDLE now = open_as_itself(folder.path(), true);
    if (now == INVALID_HANDLE_VALUE) return {Whereabouts::gone, last_reason()};
    BY_HANDLE_FILE_INFORMATION at_path{}, opened{};
    const bool same = ::GetFileInformationByHandle(now, &at_path) &&
                      ::GetFileInformationByHandle(handle_of(folder), &opened) &&
                      at_path.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
                      at_path.nFileIndexHigh == opened.nFileIndexHigh &&
                      at_path.nFileIndexLow == opened.nFileIndexLow;
    ::CloseHandle(now);
    return same ? FolderCheck{} : FolderCheck{Whereabouts::other, {}};
}

std::vector<std::string> entry_names(const OpenFolder& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(wide(entry_path(folder, "*")).c_str(), FindExInfoBasic,
                                             &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = tape::utf8_from_utf16(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

std::optional<Status> entry_status(const OpenFolder& folder, const std::string& name,
                                   bool follow_links) {
    const std::wstring path = wide(entry_path(folder, name));
    if (!follow_links) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
        // A file renamed over another has the write time of its own writing;
        // its creation time stands for its identity.
        return Status{kind_of(data.dwFileAttributes),
                      {0, std::uint64_t(ticks(data.ftCreationTime)), ticks(data.ftLastWriteTime),
                       (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow}};
    }
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = ::GetFileInformationByHandle(file, &information);
    const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
    ::CloseHandle(file);
    if (!known) return std::nullopt;
    const Kind kind = disk ? kind_of(information.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT))
                           : Kind::other;
    return Status{kind,
                  {information.dwVolumeSerialNumber,
                   (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
                   ticks(information.ftLastWriteTime),
                   (std::uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow}};
}

std::optional<std::string> remove_entry(const OpenFolder& folder, const std::string& name) {
    if (::DeleteFileW(wide(entry_path(folder, name)).c_str())) return std::nullopt;
    const DWORD error = ::GetLastError();
    if (is_missing(error)) return std::nullopt;
    return reason_of(error);
}

Readability readability(const std::string& path) {
    if (path.empty()) return {false, false, reason_of(ERROR_FILE_NOT_FOUND)};
    const std::wstring name = wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {true, false, {}};
    const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {false, false, last_reason()};
    const bool regular = ::GetFileType(file) == FILE_TYPE_DISK;
    ::CloseHandle(file);
    return {true, regular, {}};
}

namespace {

void pass_on(const char* bytes, DWORD count) {
    const HANDLE ours = ::GetStdHandle(STD_ERROR_HANDLE);
    if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(ours, bytes, count, &written, nullptr);
}

// Reads what the tool has written to its standard error so far, without
// waiting, copies it on to ours and keeps it.
void drain(HANDLE pipe, std::string& kept) {
    char buffer[4096];
    DWORD available = 0;
    while (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD count = 0;
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &count, nullptr) ||
            count == 0)
            return;
        pass_on(buffer, count);
        kept.append(buffer, count);
    }
}

// Asks the tool and what it started to stop as Ctrl-C would, so that they
// remove their temporary files, then ends the job 2 s later if any of it is left.
void end_early(HANDLE job, HANDLE process, DWORD process_id) {
    ::FreeConsole();
    if (::AttachConsole(process_id)) {
        ::SetConsoleCtrlHandler(nullptr, TRUE);  // the signal is not for us
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        ::FreeConsole();
    }
    ::WaitForSingleObject(process, grace_period_ms);
    ::TerminateJobObject(job, 1);
    ::WaitForSingleObject(process, INFINITE);
}

}  // namespace

ProcessEnd run_process(const std::string& program, const std::vector<std::string>& arguments,
                       const ToolWait& wait) {
    ProcessEnd end;
    std::wstring command = tape::command_line_argument(wide(program));
    for (const std::string& argument : arguments)
        command += L' ' + tape::command_line_argument(wide(argument));

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherited, 1 << 16)) {
        end.error = last_reason();
        return end;
    }
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    // Looked up as Windows looks up a program: beside this one first (where
    // the tools of the zip lie), then on the search path. No console window
    // flashes up for each tool; started suspended so that it is in the job
    // before it can start anything itself.
    const bool started =
        ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                         nullptr, &startup, &process);
    const DWORD start_error = ::GetLastError();
    ::CloseHandle(write_end);
    if (!started) {
        ::CloseHandle(read_end);
        if (job) ::CloseHandle(job);
        end.error = reason_of(start_error);
        return end;
    }
    if (job) ::AssignProcessToJobObject(job, process.hProcess);
    ::ResumeThread(process.hThread);
    ::CloseHandle(process.hThread);

    while (true) {
        if (wait.stop_requested && wait.stop_requested()) {
            end_early(job, process.hProcess, process.dwProcessId);
            end.ended_early = true;
            break;
        }
        const DWORD woken = ::MsgWaitForMultipleObjects(1, &process.hProcess, FALSE,
                                                        keep_going_interval_ms, QS_ALLINPUT);
        drain(read_end, end.error_output);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) {
            if (woken == WAIT_FAILED) ::WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
        if (wait.keep_going) wait.keep_going();
    }
    drain(read_end, end.error_output);
    DWORD exit_code = 1;
    ::GetExitCodeProcess(process.hProcess, &exit_code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(read_end);
    if (job) ::CloseHandle(job);
    end.started = true;
    end.exit_status = int(exit_code);
    return end;
}

std::string signal_name(int signal) { return std::to_string(signal); }

}  // namespace havrelin::platform
