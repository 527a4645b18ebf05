// run_tool and the peers on Windows: CreateProcessW with a UTF-16 command
// line quoted as the C runtime splits it.
#pragma once

#include "windows_text.h"

#include <windows.h>

namespace tape::testing {

inline ToolResult run_tool(const std::string& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& folder) {
    // Absolute before the child starts elsewhere: a path from the build such
    // as /work/... names a folder of the drive the tests started on.
    const std::filesystem::path executable = std::filesystem::absolute(path_from_utf8(program));
    std::wstring command = tape::command_line_argument(executable.wstring());
    for (const std::string& a : arguments) command += L" " + tape::command_line_argument(path_from_utf8(a).wstring());
    const std::filesystem::path out = std::filesystem::path(folder) += ".out",
                                err = std::filesystem::path(folder) += ".err";
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto create = [&inherited](const std::filesystem::path& path) {
        return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    const HANDLE out_handle = create(out), err_handle = create(err);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_handle;
    startup.hStdError = err_handle;
    PROCESS_INFORMATION child{};
    ToolResult result;
    if (out_handle != INVALID_HANDLE_VALUE && err_handle != INVALID_HANDLE_VALUE &&
        ::CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         folder.c_str(), &startup, &child)) {
        ::WaitForSingleObject(child.hProcess, INFINITE);
        DWORD status = 0;
        // A program that crashed ends with an NTSTATUS such as 0xC0000005.
        if (::GetExitCodeProcess(child.hProcess, &status) && status <= 255)
            result.exit_code = static_cast<int>(status);
        ::CloseHandle(child.hThread);
        ::CloseHandle(child.hProcess);
    }
    for (const HANDLE handle : {out_handle, err_handle})
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    result.out = file_text(out);
    result.err = file_text(err);
    return result;
}

// The peers are Linux programs, which a Windows test does not run.
inline std::optional<std::string> on_search_path(const std::string&) { return std::nullopt; }

// For the file names Windows forbids, and what only one system has.
inline constexpr bool on_windows = true;

inline constexpr bool peers_run_here = false;

inline std::string why_no_peer(const std::string& program) {
    return program + " is a Linux program, run by the Linux build's tests";
}

inline unsigned long process_id() { return ::GetCurrentProcessId(); }

}  // namespace tape::testing
