// run_tool and the peers on POSIX systems: fork and exec, the search path.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tape::testing {

inline ToolResult run_tool(const std::string& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& folder) {
    const std::filesystem::path out = folder.string() + ".out", err = folder.string() + ".err";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
            ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ToolResult result;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    result.out = file_text(out);
    result.err = file_text(err);
    return result;
}

inline std::optional<std::string> on_search_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

// For the file names Windows forbids, and what only one system has.
inline constexpr bool on_windows = false;

inline constexpr bool peers_run_here = true;

inline std::string why_no_peer(const std::string& program) { return program + " is not installed"; }

inline unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace tape::testing
