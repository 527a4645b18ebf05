// tzxplay playing live, with no sound card: into a PulseAudio server of the
// test's own whose only sink is a null sink, recorded from the sink's monitor
// with parec; its stops and Ctrl-C through a pseudo-terminal.
#include "tool_runner.h"
#include "tzx_builder.h"
#include "wav_reading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tape {
namespace {

using namespace tape::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The null sink's rate, and so the rate the tapes play at: no resampling
// between tzxplay and the recording.
constexpr unsigned sink_rate = 44100;

// Waits up to `limit` for `pid` to end; its wait status, or nothing.
std::optional<int> wait_for(pid_t pid, Clock::duration limit) {
    const auto until = Clock::now() + limit;
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(10ms);
    } while (Clock::now() < until);
    return std::nullopt;
}

// Ends `pid` with `signal`, and with SIGKILL when that does not end it.
void stop_process(pid_t pid, int signal) {
    ::kill(pid, signal);
    if (wait_for(pid, 5s)) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Starts `argv` with standard input from `input` and its output into files;
// the child dies with the test, so that nothing is left running when a test
// fails halfway.
pid_t spawn(const std::vector<std::string>& argv, int input, const fs::path& out,
            const fs::path& err) {
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0 || ::dup2(input, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
            ::dup2(err_fd, 2) < 0)
            ::_exit(127);
        ::execv(words[0], words.data());
        ::_exit(127);
    }
    return child;
}

// A PulseAudio server for one test, in a runtime folder of its own, with a
// null sink named "tape" as its only sink. The test's environment points
// clients at it: PulseAudio's own through PULSE_SERVER, and ALSA's (which
// PortAudio uses) through an .asoundrc in a home folder of the test's own that
// sends the default device to PulseAudio.
class PulseServer {
public:
    PulseServer() {
        char pattern[] = "/tmp/havrelin-pulse-XXXXXX";  // short: a socket path has 108 bytes
        if (::mkdtemp(pattern) == nullptr) {
            failure_ = "cannot make a runtime folder for PulseAudio";
            return;
        }
        folder_ = pattern;
        const fs::path home = folder_ / "home", runtime = folder_ / "run";
        fs::create_directories(home);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        std::ofstream(home / ".asoundrc") << "pcm.!default { type pulse }\n"
                                             "ctl.!default { type pulse }\n";
        const fs::path socket = runtime / "native";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");

        const auto pulseaudio = on_search_path("pulseaudio");
        if (!pulseaudio) {
            failure_ = "pulseaudio is not installed (scripts/install-deps.sh test installs it)";
            return;
        }
        const int nothing = ::open("/dev/null", O_RDONLY);
        pid_ = spawn({*pulseaudio, "-n", "--daemonize=no", "--use-pid-file=no",
                      "--exit-idle-time=-1", "--disallow-exit", "--realtime=no",
                      "--high-priority=no", "--disable-shm=yes", "--log-target=stderr",
                      "-L", "module-null-sink sink_name=tape rate=" + std::to_string(sink_rate) +
                                " channels=1",
                      "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()},
                     nothing, folder_ / "pulse.out", folder_ / "pulse.log");
        ::close(nothing);
        // Up when its socket takes a connection.
        for (const auto until = Clock::now() + 20s; Clock::now() < until;) {
            if (connects(socket)) return;
            if (wait_for(pid_, 50ms)) {
                pid_ = -1;
                break;
            }
        }
        failure_ = "the test's PulseAudio server did not start:\n" + file_text(folder_ / "pulse.log");
    }

    ~PulseServer() {
        if (pid_ > 0) stop_process(pid_, SIGTERM);
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::string& failure() const { return failure_; }

private:
    static bool connects(const fs::path& socket_path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    fs::path folder_;
    pid_t pid_ = -1;
    std::string failure_;
};

// A tape of about a second: a turbo block holding a ROM header, so that the
// counter has a name to show, a stop, and blocks of other kinds after it.
Bytes short_tape() {
    return tzx({
        text(id::text_description, "live"),
        turbo_timed(rom_header(3, "livetest", 2), 2168, 1000, 667, 735, 855, 1710, 8, 20),
        long_block(id::stop_if_48k, {}),
        pure_tone(1000, 60),
        pulse_sequence({600, 900, 1200, 2500}),
        pause(30),
        turbo_timed(data_with_checksum(0xFF, {1, 2}), 2168, 300, 667, 735, 855, 1710, 8, 10),
    });
}

class TzxplayLive : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        server_.emplace();
        ASSERT_EQ(server_->failure(), "");
    }

    void TearDown() override {
        server_.reset();
        ScratchTest::TearDown();
    }

    // Plays `arguments` live with standard input a pipe that never has a line,
    // so that a wait for Enter would show as a hang, while parec records the
    // sink. The recording's samples, with the player's standard error.
    Bytes play_and_record(const std::vector<std::string>& arguments, std::string& said) {
        const fs::path recording = folder / "recording.raw";
        const auto parec = on_search_path("parec");
        if (!parec) {
            ADD_FAILURE() << "parec is not installed (scripts/install-deps.sh test installs it)";
            return {};
        }
        int never[2];
        EXPECT_EQ(::pipe(never), 0);
        const pid_t recorder =
            spawn({*parec, "--device=tape.monitor", "--rate=" + std::to_string(sink_rate),
                   "--channels=1", "--format=u8", "--latency-msec=20"},
                  never[0], recording, folder / "parec.err");
        EXPECT_TRUE(recording_started()) << file_text(folder / "parec.err");

        std::vector<std::string> argv{TZXPLAY_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const pid_t player = spawn(argv, never[0], folder / "play.out", folder / "play.err");
        const auto status = wait_for(player, 60s);
        if (!status) stop_process(player, SIGKILL);
        said = file_text(folder / "play.err");
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "tzxplay did not end well by itself:\n" << said;

        // The sink's monitor goes on recording its silence: a fifth of a
        // second of it shows that the tape's last samples are in.
        const std::uintmax_t played = fs::file_size(recording);
        for (const auto until = Clock::now() + 20s;
             fs::file_size(recording) < played + sink_rate / 5 && Clock::now() < until;)
            std::this_thread::sleep_for(20ms);
        stop_process(recorder, SIGINT);
        ::close(never[0]);
        ::close(never[1]);
        return read_file(recording);
    }

    // Whether parec's recording stream is on the server.
    bool recording_started() {
        const auto pactl = on_search_path("pactl");
        if (!pactl) return false;
        for (const auto until = Clock::now() + 20s; Clock::now() < until;) {
            const ToolResult listed = run_tool(*pactl, {"list", "short", "source-outputs"}, folder);
            if (listed.exit_code == 0 && !listed.out.empty()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::optional<PulseServer> server_;
};

// The recording holds the WAV's pulses from the first sync pulse on (the
// monitor may miss the very start of a stream), each edge within a sample of
// its place: no gap between blocks, none at the stop block that plays on
// because standard input is no terminal. With --invert too.
TEST_F(TzxplayLive, PlaysTheSamePulsesAsItsWav) {
    write_bytes(folder / "in.tzx", short_tape());
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--invert"}}) {
        SCOPED_TRACE(options.empty() ? "plain" : "inverted");
        std::vector<std::string> render = options;
        render.insert(render.end(), {"-o", (folder / "in.wav").string(), (folder / "in.tzx").string()});
        ASSERT_EQ(run_tool(TZXPLAY_PATH, render, folder).exit_code, 0);
        const Bytes wav = wav_samples(folder / "in.wav");
        const std::vector<long long> expected = edges(wav);

        std::string said;
        std::vector<std::string> live = options;
        live.push_back((folder / "in.tzx").string());
        const Bytes recording = play_and_record(live, said);
        const std::vector<long long> heard = edges(recording);

        // The first sync pulse follows the 1000 pilot pulses.
        constexpr std::size_t sync = 1000;
        ASSERT_GT(expected.size(), sync + 100);
        std::optional<std::size_t> found;
        for (std::size_t at = 0; !found && at < heard.size(); ++at) {
            const std::size_t n = expected.size() - sync;
            if (heard.size() - at < n) break;
            bool same = true;
            for (std::size_t k = 1; same && k < n; ++k)
                same = std::llabs((heard[at + k] - heard[at]) - (expected[sync + k] - expected[sync])) <= 1;
            if (same) found = at;
        }
        ASSERT_TRUE(found) << "the recording's " << heard.size() << " edges do not hold the WAV's "
                           << expected.size() - sync << " from the first sync pulse on";
        // The level of each pulse too: the recording rises where the WAV rises.
        const long long from = heard[*found], wav_from = expected[sync];
        EXPECT_EQ(recording[from] > 128, wav[wav_from] > 128);

        EXPECT_EQ(said.find("under-run"), std::string::npos) << said;
        // One counter line per block when standard error is no terminal.
        for (const char* line : {"block 1/7  text description  0:00 / 0:01\n",
                                 "block 2/7  turbo speed data  \"livetest\"  0:00 / 0:01\n",
                                 "block 3/7  stop the tape if in 48K mode  0:00 / 0:01\n",
                                 "block 4/7  pure tone  0:00 / 0:01\n",
                                 "block 7/7  turbo speed data  0:00 / 0:01\n"})
            EXPECT_NE(said.find(line), std::string::npos) << said;
    }
}

// A pseudo-terminal for tzxplay's standard input and error, as when it plays
// from a shell.
class Terminal {
public:
    explicit Terminal(const std::vector<std::string>& argv) {
        std::vector<char*> words;
        for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
        words.push_back(nullptr);
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execv(words[0], words.data());
            ::_exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !status_) stop_process(pid_, SIGKILL);
        if (master_ >= 0) ::close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads what the program shows until `text` is in it or `limit` passes.
    bool shows(const std::string& text, Clock::duration limit) {
        for (const auto until = Clock::now() + limit; Clock::now() < until;) {
            if (shown.find(text) != std::string::npos) return true;
            read_for(20ms);
        }
        return shown.find(text) != std::string::npos;
    }

    void type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // The program's wait status once it has ended within `limit`, reading what
    // it shows meanwhile.
    std::optional<int> ended(Clock::duration limit) {
        for (const auto until = Clock::now() + limit; !status_ && Clock::now() < until;) {
            read_for(20ms);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        }
        // What the program wrote last may reach this side of the terminal
        // a moment after it ended.
        if (status_) read_for(200ms);
        return status_;
    }

    termios settings() const {
        termios now{};
        ::tcgetattr(master_, &now);
        return now;
    }

    std::string shown;

private:
    void read_for(std::chrono::milliseconds limit) {
        pollfd ready{master_, POLLIN, 0};
        char buffer[4096];
        while (::poll(&ready, 1, static_cast<int>(limit.count())) > 0) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return;
            shown.append(buffer, static_cast<std::size_t>(n));
            limit = 0ms;
        }
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

// A short tone, a stop (a pause of 0), another short tone.
Bytes tape_with_a_stop() {
    return tzx({pure_tone(2168, 200), pause(0), pure_tone(2168, 200)});
}

TEST_F(TzxplayLive, WaitsAtAStopBlockUntilEnterOnATerminal) {
    write_bytes(folder / "in.tzx", tape_with_a_stop());
    Terminal terminal({TZXPLAY_PATH, (folder / "in.tzx").string()});
    ASSERT_TRUE(terminal.started());
    const termios before = terminal.settings();
    ASSERT_TRUE(terminal.shows("press Enter", 30s)) << terminal.shown;
    EXPECT_NE(terminal.shown.find("\rblock 2/3  pause  0:00 / 0:00"), std::string::npos)
        << terminal.shown;
    // The rest of the tape is a tenth of a second: still there a second
    // later, it waits.
    EXPECT_FALSE(terminal.ended(1s)) << terminal.shown;
    EXPECT_EQ(terminal.shown.find("block 3/3"), std::string::npos) << terminal.shown;
    terminal.type("\r");
    const auto status = terminal.ended(30s);
    ASSERT_TRUE(status) << terminal.shown;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << terminal.shown;
    EXPECT_NE(terminal.shown.find("\rblock 3/3  pure tone"), std::string::npos) << terminal.shown;
    EXPECT_EQ(terminal.shown.back(), '\n');
    EXPECT_TRUE(same_settings(terminal.settings(), before));
}

TEST_F(TzxplayLive, NoStopPlaysThroughStopBlocksOnATerminal) {
    write_bytes(folder / "in.tzx", tape_with_a_stop());
    Terminal terminal({TZXPLAY_PATH, "--no-stop", (folder / "in.tzx").string()});
    ASSERT_TRUE(terminal.started());
    const auto status = terminal.ended(30s);
    ASSERT_TRUE(status) << terminal.shown;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << terminal.shown;
    EXPECT_EQ(terminal.shown.find("press Enter"), std::string::npos) << terminal.shown;
}

// Resuming a multi-load tape: --from the block after the stop plays the rest,
// and the counter goes on from that block's place on the tape.
TEST_F(TzxplayLive, StartsFromTheBlockGiven) {
    write_bytes(folder / "in.tzx", tzx({pure_tone(35000, 100), pause(0), pure_tone(2168, 200)}));
    Terminal terminal({TZXPLAY_PATH, "--from", "2", (folder / "in.tzx").string()});
    ASSERT_TRUE(terminal.started());
    const auto status = terminal.ended(30s);
    ASSERT_TRUE(status) << terminal.shown;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << terminal.shown;
    EXPECT_EQ(terminal.shown.find("block 1/3"), std::string::npos) << terminal.shown;
    EXPECT_EQ(terminal.shown.find("press Enter"), std::string::npos) << terminal.shown;
    EXPECT_NE(terminal.shown.find("\rblock 3/3  pure tone  0:01 / 0:01"), std::string::npos)
        << terminal.shown;
}

TEST_F(TzxplayLive, CtrlCStopsAtOnceAndLeavesTheTerminalAsItWas) {
    write_bytes(folder / "in.tzx", tzx({pure_tone(35000, 3000)}));  // 30 seconds
    Terminal terminal({TZXPLAY_PATH, (folder / "in.tzx").string()});
    ASSERT_TRUE(terminal.started());
    const termios before = terminal.settings();
    ASSERT_TRUE(terminal.shows("block 1/1", 30s)) << terminal.shown;
    terminal.type("\x03");
    const auto status = terminal.ended(10s);
    ASSERT_TRUE(status) << terminal.shown;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << terminal.shown;
    // (The new line that ends the counter is not looked for: the terminal
    // throws away its pending output on Ctrl-C, and that may come after it.)
    EXPECT_TRUE(same_settings(terminal.settings(), before));
}

// With no server to reach and no sound card, there is no output to play on.
TEST(TzxplayWithoutAudio, SaysSoAndExitsOne) {
    // CI has no sound card; a developer's machine with one would play the tape.
    if (std::getenv("CI") == nullptr && fs::is_directory("/dev/snd"))
        for (const auto& entry : fs::directory_iterator("/dev/snd"))
            if (entry.path().filename().string().rfind("pcm", 0) == 0)
                GTEST_SKIP() << "this machine has a sound card: " << entry.path();
    char pattern[] = "/tmp/havrelin-noaudio-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    std::ofstream(folder / ".asoundrc") << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
    write_bytes(folder / "in.tzx", tzx({pure_tone(2168, 200)}));
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (folder / "no-server").string()).c_str(), 1);
    const ToolResult result = run_tool(TZXPLAY_PATH, {"in.tzx"}, folder);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("tzxplay: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("audio output"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    fs::remove_all(folder);
    fs::remove(folder.string() + ".out");
    fs::remove(folder.string() + ".err");
}

}  // namespace
}  // namespace tape
