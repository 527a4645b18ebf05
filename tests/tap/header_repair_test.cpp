#include "header_repair.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <vector>

namespace havrelin::tap {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

Bytes header_bytes(std::string_view name, std::uint16_t data_len) {
    const auto header = code_header(name, data_len);
    return Bytes(header.begin(), header.end());
}

// A block of 5: flag 0xFF, three data bytes, checksum.
const Bytes data_block_of_5 = {0x05, 0x00, 0xFF, 0x01, 0x02, 0x03, 0xFF};
// A 19-byte block that is data, not a header.
const Bytes data_block_of_19 = {0x13, 0x00, 0xFF, 1, 2,  3,  4,  5,  6,   7,   8,
                                9,    10,   11,   12, 13, 14, 15, 16, 17, 0xEE};

class TapFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tap-repair-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        folder_ = pattern;
        file_ = folder_ / "chunk.tap";
    }
    void TearDown() override { fs::remove_all(folder_); }

    void write(const Bytes& bytes) {
        std::ofstream out(file_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    Bytes read() const {
        std::ifstream in(file_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<fs::path> folder_entries() const {
        return {fs::directory_iterator(folder_), fs::directory_iterator()};
    }

    fs::path folder_;
    fs::path file_;
};

struct RepairCase {
    const char* label;
    Bytes before;
    RepairOutcome outcome;
    Bytes after;  // the file afterwards
};

std::ostream& operator<<(std::ostream& out, const RepairCase& c) { return out << c.label; }

class RepairTest : public TapFileTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(RepairTest, RewritesOnlyFilesWhoseFirstBlockAHeaderCanDescribe) {
    const RepairCase& c = GetParam();
    write(c.before);
    const RepairResult result = force_hardware_header(file_, "demo");
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.reason.empty(), c.outcome != RepairOutcome::failed) << result.reason;
    EXPECT_EQ(read(), c.after);
    EXPECT_EQ(folder_entries(), std::vector<fs::path>{file_});
}

const Bytes several_blocks = concat(concat(data_block_of_5, data_block_of_19), {0x02, 0x00, 0xFF, 0xFF});

INSTANTIATE_TEST_SUITE_P(
    Files, RepairTest,
    ::testing::Values(
        RepairCase{"worked_example", data_block_of_5, RepairOutcome::header_added,
                   concat({0x13, 0x00, 0x00, 0x03, 0x64, 0x65, 0x6D, 0x6F, 0x20, 0x20, 0x20,
                           0x20, 0x20, 0x20, 0x03, 0x00, 0x00, 0x80, 0x00, 0x80, 0x03},
                          data_block_of_5)},
        RepairCase{"empty_block", {0x02, 0x00, 0xFF, 0xFF}, RepairOutcome::header_added,
                   concat(header_bytes("demo", 0), {0x02, 0x00, 0xFF, 0xFF})},
        RepairCase{"several_blocks_sized_by_the_first", several_blocks,
                   RepairOutcome::header_added, concat(header_bytes("demo", 3), several_blocks)},
        RepairCase{"first_block_of_19_is_data", data_block_of_19, RepairOutcome::nothing_to_do,
                   data_block_of_19},
        RepairCase{"first_length_19_whatever_follows", {0x13, 0x00, 0xFF, 0xFF},
                   RepairOutcome::nothing_to_do, {0x13, 0x00, 0xFF, 0xFF}},
        RepairCase{"empty_file", {}, RepairOutcome::failed, {}},
        RepairCase{"three_bytes", {0x02, 0x00, 0xFF}, RepairOutcome::failed, {0x02, 0x00, 0xFF}},
        RepairCase{"first_block_past_the_end", {0x06, 0x00, 0xFF, 1, 2, 3, 0xFF},
                   RepairOutcome::failed, {0x06, 0x00, 0xFF, 1, 2, 3, 0xFF}},
        RepairCase{"first_block_of_1", {0x01, 0x00, 0xFF, 0x02}, RepairOutcome::failed,
                   {0x01, 0x00, 0xFF, 0x02}},
        RepairCase{"first_block_of_0", {0x00, 0x00, 0x02, 0x00}, RepairOutcome::failed,
                   {0x00, 0x00, 0x02, 0x00}}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

struct NameCase {
    const char* label;
    std::string name;
    std::string field;  // the 10 bytes of the name field
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.label; }

class NameFieldTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameFieldTest, KeepsTheAsciiAmongTheFirstTenCodePoints) {
    const auto header = code_header(GetParam().name, 0);
    EXPECT_EQ(std::string(header.begin() + 4, header.begin() + 14), GetParam().field);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Names, NameFieldTest,
    ::testing::Values(NameCase{"short", "ab", "ab        "},
                      NameCase{"cut_to_ten", "ABCDEFGHIJKL", "ABCDEFGHIJ"},
                      NameCase{"accent_counts_once", "\xC3\x80" "bcdefghijk", "bcdefghij\0"s},
                      NameCase{"four_byte_code_point", "a\xF0\x9F\x98\x80" "bcdefghijk",
                               "abcdefghi\0"s},
                      NameCase{"short_with_non_ascii", "\xC3\xA9t\xC3\xA9", "t       \0\0"s},
                      NameCase{"invalid_bytes_count_each", "\xC0\x80" "abcdefghij",
                               "abcdefgh\0\0"s}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

TEST_F(TapFileTest, SecondRepairFindsTheHeader) {
    write(data_block_of_5);
    ASSERT_EQ(force_hardware_header(file_, "demo").outcome, RepairOutcome::header_added);
    const Bytes repaired = read();
    EXPECT_EQ(force_hardware_header(file_, "other").outcome, RepairOutcome::nothing_to_do);
    EXPECT_EQ(read(), repaired);
}

TEST_F(TapFileTest, KeepsPermissions) {
    write(data_block_of_5);
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(file_, mode);
    ASSERT_EQ(force_hardware_header(file_, "demo").outcome, RepairOutcome::header_added);
    EXPECT_EQ(fs::status(file_).permissions(), mode);
}

TEST_F(TapFileTest, MissingFileFailsWithTheSystemsReason) {
    const RepairResult result = force_hardware_header(file_, "demo");
    EXPECT_EQ(result.outcome, RepairOutcome::failed);
    EXPECT_NE(result.reason.find(std::strerror(ENOENT)), std::string::npos) << result.reason;
}

// Something that is not a regular file where the TAP should be fails at once
// and is left as it is: a FIFO with no writer (which a blocking open would
// wait on for ever), a link (whose target is never read or rewritten), a folder.
TEST_F(TapFileTest, RefusesAnythingButARegularFileWithoutWaiting) {
    const fs::path target = folder_ / "target.tap";
    std::ofstream(target, std::ios::binary)
        .write(reinterpret_cast<const char*>(data_block_of_5.data()), 7);
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0644), 0); }, "is a FIFO"},
        {"link", [&] { fs::create_symlink(target, file_); }, "symbolic link"},
        {"folder", [&] { fs::create_directory(file_); }, "is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        auto repair = std::async(std::launch::async, [&] { return force_hardware_header(file_, "x"); });
        ASSERT_EQ(repair.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "the repair waits on the file";
        const RepairResult result = repair.get();
        EXPECT_EQ(result.outcome, RepairOutcome::failed);
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
        EXPECT_EQ(fs::symlink_status(file_).type(),
                  c.reason == "is a FIFO" ? fs::file_type::fifo
                  : c.reason == "is a folder" ? fs::file_type::directory
                                              : fs::file_type::symlink);
        fs::remove(file_);
    }
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              data_block_of_5);
}

// Root ignores permissions, so a file-size limit smaller than the repaired
// file is what makes the write fail; it is set in a child to spare the runner.
TEST_F(TapFileTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    write(data_block_of_5);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        const RepairResult result = force_hardware_header(file_, "demo");
        ::_exit(result.outcome == RepairOutcome::failed && !result.reason.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the repair did not report the failed write";
    EXPECT_EQ(read(), data_block_of_5);
    EXPECT_EQ(folder_entries(), std::vector<fs::path>{file_});
}

}  // namespace
}  // namespace havrelin::tap
