// Runs a built tool as a child process, without a shell, so that arguments
// reach it exactly as given; and a scratch folder per test.
#pragma once

#include "files.h"
#include "tzx_builder.h"

#include <gtest/gtest.h>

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
                           const std::filesystem::path& folder);

// A program on the search path, for the peers that tests run as oracles.
inline std::optional<std::string> on_search_path(const std::string& program);

// Why a test that runs the peer `program` is skipped: not installed, or on
// Windows not run at all (the peers are Linux programs; the Linux build's
// tests run them).
inline std::string why_no_peer(const std::string& program);

// This process's id, which keeps apart the scratch folders of two runs.
inline unsigned long process_id();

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
                 ("havrelin-" + name + "-" + std::to_string(process_id()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        if (HasFailure()) return;  // left for a look at what went wrong
        std::filesystem::remove_all(folder);
        std::filesystem::remove(std::filesystem::path(folder) += ".out");
        std::filesystem::remove(std::filesystem::path(folder) += ".err");
    }

    // The names in a folder, sorted as plain text.
    static std::vector<std::string> names_in(const std::filesystem::path& where) {
        std::vector<std::string> names;
        if (std::filesystem::is_directory(where))
            for (const auto& entry : std::filesystem::directory_iterator(where))
                names.push_back(utf8_name(entry.path().filename()));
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

// The definitions for each system, with on_windows and peers_run_here
// (whether the peers run here at all).
#ifdef _WIN32
#include "tool_runner_windows.h"
#else
#include "tool_runner_posix.h"
#endif
