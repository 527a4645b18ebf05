// Runs a built tool as a child process, without a shell, so that arguments
// reach it exactly as given; and a scratch folder per test.
#pragma once

#include "tzx_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tape::testing {

struct ToolResult {
    int exit_code = -1;  // -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `program` with `arguments` in `folder`; its output is caught in files
// beside the folder.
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

// A program on the search path, for the peers that tests run as oracles.
inline std::optional<std::string> on_search_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

// An empty folder of its own for each test, removed afterwards.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        for (char& c : name)
            if (c == '/') c = '_';
        // The process id keeps apart two runs of the suite at once (two build
        // folders, or two checkouts on one machine).
        folder = std::filesystem::path(::testing::TempDir()) /
                 ("havrelin-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        if (HasFailure()) return;  // left for a look at what went wrong
        std::filesystem::remove_all(folder);
        std::filesystem::remove(folder.string() + ".out");
        std::filesystem::remove(folder.string() + ".err");
    }

    // The names in a folder, sorted as plain text.
    static std::vector<std::string> names_in(const std::filesystem::path& where) {
        std::vector<std::string> names;
        if (std::filesystem::is_directory(where))
            for (const auto& entry : std::filesystem::directory_iterator(where))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path folder;
};

// A scratch folder that tape files are written into and read back from.
class TapeFilesTest : public ScratchTest {
protected:
    std::filesystem::path write(const std::string& name, const Bytes& image) {
        write_bytes(folder / name, image);
        return folder / name;
    }
    Bytes bytes(const std::string& name) { return read_file(folder / name); }
};

}  // namespace tape::testing
