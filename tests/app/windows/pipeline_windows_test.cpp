// The pipeline on Windows (run under wine): the chunk rule without letter
// case, folders and names in any script, links in place of a working folder,
// and a tool ended with everything it started.
#include "log_text.h"
#include "tool_runner.h"
#include "working_folders.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace havrelin;

// The first call, given no buffer, only measures; the second fills a string of that size. The
// length is passed explicitly, so no terminator is counted or stored, and an empty text comes back
// as an empty string.
std::wstring wide(const std::string& text) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring converted(std::size_t(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), converted.data(), size);
    return converted;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// test looks at it. The path goes through wide() because a narrow one would not be read as UTF-8.
void write_file(const std::string& path, const std::string& content = "ZXTape!") {
    std::ofstream(std::filesystem::path(wide(path)), std::ios::binary) << content;
}

// True for folders as well as files. For a symbolic link, the attributes are those of the link
// itself, not of its target.
bool exists(const std::string& path) { return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The reverse of wide(), with the same measure-then-fill pair of calls. `value` stops at the
// terminator, so the result holds none.
std::string utf8(const wchar_t* text) {
    const std::wstring value(text);
    std::string converted(std::size_t(::WideCharToMultiByte(CP_UTF8, 0, value.data(), int(value.size()),
                                                             nullptr, 0, nullptr, nullptr)),
                          '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, value.data(), int(value.size()), converted.data(),
                          int(converted.size()), nullptr, nullptr);
    return converted;
}

std::string own_path() {
    wchar_t path[MAX_PATH];
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return utf8(path);
}

class PipelineOnWindows : public testing::Test {
protected:
    // The process id keeps runs at the same time apart, while the spaces and non-ASCII letters put
    // every path built from `folder` through the conversions. GetTempPathW ends its answer with a
    // backslash, so none is added.
    void SetUp() override {
        wchar_t base[MAX_PATH];
        ::GetTempPathW(MAX_PATH, base);
        folder = utf8(base) + "havrelin pipeline " + std::to_string(::GetCurrentProcessId()) +
                 " é テープ";
        ASSERT_FALSE(platform::make_folders(folder));
    }
    // A test's own WorkingFolder is a local of its body and is gone before this runs, so it no
    // longer holds its folder open. The error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(wide(folder)), ignored);
    }
    std::string folder;
};

TEST_F(PipelineOnWindows, FoldersLieBesideTheInputWithEitherSeparator) {
    EXPECT_EQ(working_folders_for("C:\\games\\tape.tzx").split, "C:\\games\\tzxsplit");
    // The input's own separator stays as typed; only the joining one is a backslash.
    EXPECT_EQ(working_folders_for("C:/games/tape.tzx").tap, "C:/games\\tap");
    EXPECT_EQ(working_folders_for("tape.tzx").wav, "wav");
    // Only the last extension goes, and the next check shows that a dot in a folder's name is not
    // taken for one.
    EXPECT_EQ(chunk_name("C:\\a\\b.c\\part.1.tzx"), "part.1");
    EXPECT_EQ(chunk_name("C:/a/b.c/part"), "part");
}

TEST_F(PipelineOnWindows, TheChunkRuleIgnoresLetterCase) {
    const std::string split = join_path(folder, "tzxsplit");
    auto opening = WorkingFolder::open(split, WorkingFolder::IfMissing::create);
    ASSERT_TRUE(opening.folder) << opening.error.value_or("");
    for (const char* name : {"b.tzx", "A.TZX", "nastro é.Tzx", ".hidden.tzx", "notes.txt"})
        write_file(join_path(split, name));
    // In name order, not the order of creation, which began with b.tzx. The name with a leading
    // dot and the .txt file are left out.
    EXPECT_EQ(opening.folder->phase_files(".tzx"),
              (std::vector<std::string>{"A.TZX", "b.tzx", "nastro é.Tzx"}));
    EXPECT_EQ(list_chunks(split).front(), join_path(split, "A.TZX"));
    // clear() hands back an error, so false means success. It must remove what phase_files() lists
    // and nothing else.
    EXPECT_FALSE(opening.folder->clear(".tzx"));
    EXPECT_TRUE(opening.folder->phase_files(".tzx").empty());
    EXPECT_TRUE(exists(join_path(split, ".hidden.tzx")));
    EXPECT_TRUE(exists(join_path(split, "notes.txt")));
}

TEST_F(PipelineOnWindows, ALinkInPlaceOfAWorkingFolderIsRefused) {
    const std::string target = join_path(folder, "elsewhere");
    ASSERT_FALSE(platform::make_folders(target));
    // A file that fits the chunk rule, so following the link would show up as a chunk listed or a
    // file lost.
    write_file(join_path(target, "keep.tzx"));
    const std::string link = join_path(folder, "tzxsplit");
    // Wine says yes and makes none; window_under_wine.py puts a link there from Linux.
    if (!::CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
        !exists(link))
        GTEST_SKIP() << "no symbolic link can be made here";
    const auto opening = WorkingFolder::open(link, WorkingFolder::IfMissing::create);
    EXPECT_FALSE(opening.folder);
    ASSERT_TRUE(opening.error);
    EXPECT_NE(opening.error->find("collegamento simbolico"), std::string::npos) << *opening.error;
    EXPECT_TRUE(list_chunks(link).empty());
    EXPECT_TRUE(exists(join_path(target, "keep.tzx")));
}

TEST_F(PipelineOnWindows, AFolderHeldOpenCannotBeMovedAway) {
    const std::string split = join_path(folder, "tzxsplit");
    // `opening` has to live until the end of the test: the folder it holds is what makes MoveFileW
    // fail.
    const auto opening = WorkingFolder::open(split, WorkingFolder::IfMissing::create);
    ASSERT_TRUE(opening.folder);
    EXPECT_FALSE(::MoveFileW(wide(split).c_str(), wide(join_path(folder, "moved")).c_str()));
    EXPECT_FALSE(opening.folder->moved_away());
}

TEST_F(PipelineOnWindows, ATapeThatIsAFolderOrMissingIsUnreadable) {
    write_file(join_path(folder, "tape é.tzx"));
    EXPECT_FALSE(unreadable_tape(join_path(folder, "tape é.tzx")));
    const auto folder_error = unreadable_tape(folder);
    ASSERT_TRUE(folder_error);
    EXPECT_NE(folder_error->find("non è un file"), std::string::npos);
    EXPECT_TRUE(unreadable_tape(join_path(folder, "missing.tzx")));
}

// The tool started by run_tool: this program again, which starts one more
// copy of itself (its child), writes the child's process id, and waits.
TEST_F(PipelineOnWindows, AStopEndsTheToolAndWhatItStarted) {
    const std::string pid_file = join_path(folder, "child.pid");
    const auto started = std::chrono::steady_clock::now();
    // The stop is asked for only when both hold: the pid file exists, so the child has been
    // started, and more than a second has passed.
    const ToolWait wait{[] {}, [&] {
        return exists(pid_file) && std::chrono::steady_clock::now() - started > std::chrono::seconds(1);
    }};
    const ToolResult result = run_tool(own_path(), {"--start-child-and-wait", pid_file}, wait);
    EXPECT_TRUE(result.started) << result.error;
    EXPECT_FALSE(result.succeeded());
    DWORD child = 0;
    std::ifstream(std::filesystem::path(wide(pid_file))) >> child;
    ASSERT_NE(child, 0u);
    // No handle is taken to mean that the child has already gone, so the test then passes without
    // waiting.
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, child);
    if (process) {
        // Left alone, the child sleeps for 600 s, so ending within 5 s comes from the stop and not
        // from its own exit.
        EXPECT_EQ(::WaitForSingleObject(process, 5000), WAIT_OBJECT_0) << "the tool's child outlived it";
        ::CloseHandle(process);
    }
}

TEST_F(PipelineOnWindows, AToolThatIsMissingDidNotStart) {
    const ToolResult result = run_tool("no-such-tool-here", {"-o", "x"});
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.error.empty());
    // rfind() with position 0 tests only the start of the text, leaving the reason after the colon
    // free.
    EXPECT_EQ(describe_failure("no-such-tool-here", {}, result).rfind("impossibile avviare no-such-tool-here: ", 0), 0u);
}

TEST_F(PipelineOnWindows, AToolsMessagesAndStatusComeBack) {
    const ToolResult result = run_tool(own_path(), {"--say-and-exit", "nastro é\nsecond line"});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exit_status, 3);
    // The tool ends its output with a newline, yet no empty third line is expected, nor a carriage
    // return on either line.
    EXPECT_EQ(result.messages, (std::vector<std::string>{"nastro é", "second line"}));
}

}  // namespace

// The roles are looked for before GoogleTest starts, so a copy run as a tool never runs the tests
// and starts further copies. Wide arguments bring the é through whatever the code page is.
int wmain(int argc, wchar_t** argv) {
    // The roles this program plays as a tool of the tests above.
    if (argc == 3 && std::wstring(argv[1]) == L"--start-child-and-wait") {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        // Quoted because the path may contain spaces, and kept in a modifiable string because
        // CreateProcessW may write into its command line.
        std::wstring command = L"\"" + wide(own_path()) + L"\" --wait";
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &child))
            return 2;
        // Written only after the child has been created, since the waiting test takes the file as
        // the sign that it was.
        std::ofstream(std::filesystem::path(argv[2])) << child.dwProcessId;
        ::Sleep(600000);
        return 0;
    }
    if (argc == 2 && std::wstring(argv[1]) == L"--wait") {
        ::Sleep(600000);
        return 0;
    }
    if (argc == 3 && std::wstring(argv[1]) == L"--say-and-exit") {
        const std::string said = utf8(argv[2]) + "\n";
        std::fwrite(said.data(), 1, said.size(), stderr);
        return 3;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
