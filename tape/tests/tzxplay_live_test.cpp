// tzxplay playing live, with no sound card: into a PulseAudio server of the
// test's own whose only sink is a null sink, recorded from the sink's monitor
// with parec; its stops and Ctrl-C through a pseudo-terminal. The Windows
// tzxplay too, run by wine, when HAVRELIN_WINDOWS_TZXPLAY names it: wine's
// audio is a client of the same server.
#include "console.h"
#include "tool_runner.h"
#include "tzx_builder.h"
#include "wav_reading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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

// The words that start the Windows tzxplay named by HAVRELIN_WINDOWS_TZXPLAY
// through scripts/wine-tool, in the wine prefix that WINEPREFIX names or else
// the one of the build that made it (beside its bin folder); nothing when the
// variable is not set.
std::optional<std::vector<std::string>> windows_tzxplay() {
    const char* program = std::getenv("HAVRELIN_WINDOWS_TZXPLAY");
    if (program == nullptr || *program == '\0') return std::nullopt;
    const fs::path exe = fs::absolute(program);
    if (std::getenv("WINEPREFIX") == nullptr)
        ::setenv("WINEPREFIX", (exe.parent_path().parent_path() / "wine").c_str(), 1);
    // The project's folder holds the demo tape's.
    const fs::path wine_tool =
        fs::path(DEMO_TAPE).parent_path().parent_path() / "scripts" / "wine-tool";
    // Wine's PulseAudio driver asks the server for a buffer of a few
    // milliseconds: on a busy machine its thread comes late now and then, and
    // the sink mixes a few milliseconds of silence into the sound. A quarter
    // of a second, as the ALSA device that the Linux tzxplay plays through
    // holds, is a buffer that machine keeps full.
    return std::vector<std::string>{on_search_path("env").value_or("/usr/bin/env"),
                                    "PULSE_LATENCY_MSEC=250", wine_tool.string(), exe.string()};
}

constexpr const char* no_windows_tzxplay =
    "HAVRELIN_WINDOWS_TZXPLAY does not name a Windows tzxplay.exe to run under wine";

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
                      // Without rewinds: a stream that starts, or starts again after a
                      // pause, is mixed from then on, so the sink's monitor records all
                      // of it (a rewind would mix its start into what the monitor has
                      // already recorded).
                      "-L", "module-null-sink sink_name=tape rate=" + std::to_string(sink_rate) +
                                " channels=1 norewinds=1",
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

    // Starts parec recording the sink into recording.raw; its process.
    pid_t start_recording() {
        const auto parec = on_search_path("parec");
        if (!parec) {
            ADD_FAILURE() << "parec is not installed (scripts/install-deps.sh test installs it)";
            return -1;
        }
        const int nothing = ::open("/dev/null", O_RDONLY);
        const pid_t recorder =
            spawn({*parec, "--device=tape.monitor", "--rate=" + std::to_string(sink_rate),
                   "--channels=1", "--format=u8", "--latency-msec=20"},
                  nothing, folder / "recording.raw", folder / "parec.err");
        ::close(nothing);
        EXPECT_TRUE(recording_started()) << file_text(folder / "parec.err");
        return recorder;
    }

    // The samples recorded once the player has ended.
    Bytes stop_recording(pid_t recorder) {
        if (recorder < 0) return {};
        const fs::path recording = folder / "recording.raw";
        // The sink's monitor goes on recording its silence: a fifth of a
        // second of it shows that the tape's last samples are in.
        const std::uintmax_t played = fs::file_size(recording);
        for (const auto until = Clock::now() + 20s;
             fs::file_size(recording) < played + sink_rate / 5 && Clock::now() < until;)
            std::this_thread::sleep_for(20ms);
        stop_process(recorder, SIGINT);
        return read_file(recording);
    }

    // Plays `arguments` live with the program that `program` starts (tzxplay,
    // or wine and the Windows tzxplay), standard input a pipe that never has a
    // line, so that a wait for Enter would show as a hang, while parec records
    // the sink. The recording's samples, with the player's standard error.
    Bytes play_and_record(const std::vector<std::string>& program,
                          const std::vector<std::string>& arguments, std::string& said) {
        const pid_t recorder = start_recording();
        int never[2];
        EXPECT_EQ(::pipe(never), 0);
        std::vector<std::string> argv = program;
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const pid_t player = spawn(argv, never[0], folder / "play.out", folder / "play.err");
        const auto status = wait_for(player, 60s);
        if (!status) stop_process(player, SIGKILL);
        said = file_text(folder / "play.err");
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "tzxplay did not end well by itself:\n" << said;
        ::close(never[0]);
        ::close(never[1]);
        return stop_recording(recorder);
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

    // The recording holds the WAV's pulses from the first sync pulse on (the
    // monitor may miss the very start of a stream), each edge within a sample of
    // its place: no gap between blocks, none at the stop block that plays on
    // because standard input is no terminal. With --invert too.
    void expect_the_wavs_pulses_heard(const std::vector<std::string>& player) {
        write_bytes(folder / "in.tzx", short_tape());
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, std::vector<std::string>{"--invert", "--volume", "50"}}) {
            SCOPED_TRACE(options.empty() ? "plain" : "inverted at half volume");
            std::vector<std::string> render = options;
            render.insert(render.end(), {"-o", (folder / "in.wav").string(), (folder / "in.tzx").string()});
            ASSERT_EQ(run_tool(TZXPLAY_PATH, render, folder).exit_code, 0);
            const Bytes wav = wav_samples(folder / "in.wav");
            const std::vector<long long> expected = edges(wav);

            std::string said;
            std::vector<std::string> live = options;
            live.push_back((folder / "in.tzx").string());
            const Bytes recording = play_and_record(player, live, said);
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
            // The level of each pulse too: the recording rises where the WAV rises,
            // to the WAV's sample values.
            const long long from = heard[*found], wav_from = expected[sync];
            EXPECT_EQ(recording[from], wav[wav_from]);
            EXPECT_EQ(recording[from - 1], wav[wav_from - 1]);

            EXPECT_EQ(said.find("under-run"), std::string::npos) << said;
            // One counter line per block when standard error is no terminal.
            for (const char* line : {"block 1/7  text description  0:00 / 0:01  -0:01\n",
                                     "block 2/7  turbo speed data  \"livetest\"  0:00 / 0:01  -0:01\n",
                                     "block 3/7  stop the tape if in 48K mode  0:00 / 0:01  -0:01\n",
                                     "block 4/7  pure tone  0:00 / 0:01  -0:01\n",
                                     "block 7/7  turbo speed data  0:00 / 0:01  -0:01\n"})
                EXPECT_NE(said.find(line), std::string::npos) << said;
        }
    }

    std::optional<PulseServer> server_;
};

// The Linux tzxplay, as expect_the_wavs_pulses_heard checks it.
TEST_F(TzxplayLive, PlaysTheSamePulsesAsItsWav) { expect_the_wavs_pulses_heard({TZXPLAY_PATH}); }

// The Windows tzxplay, through WinMM under wine: the same pulses, the same
// counter lines.
TEST_F(TzxplayLive, PlaysTheSamePulsesAsItsWavUnderWine) {
    const auto player = windows_tzxplay();
    if (!player) GTEST_SKIP() << no_windows_tzxplay;
    expect_the_wavs_pulses_heard(*player);
}

// A pseudo-terminal for tzxplay's standard input and error, as when it plays
// from a shell: the process on the terminal's side stands for the shell, and
// runs the player as a job, in a process group of its own in the terminal's
// foreground. That group is not orphaned (its parent is in the same session),
// so Ctrl-Z can stop the player. The shell ends as the player ends.
class Terminal {
public:
    // `columns` 0: a terminal that gives no width.
    explicit Terminal(const std::vector<std::string>& argv, unsigned short columns = 0) {
        std::vector<char*> words;
        for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
        words.push_back(nullptr);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        int told[2];
        if (::pipe2(told, O_CLOEXEC) != 0) return;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const pid_t player = ::fork();
            if (player == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::setpgid(0, 0);
                ::signal(SIGTTOU, SIG_IGN);
                ::tcsetpgrp(0, ::getpid());
                ::signal(SIGTTOU, SIG_DFL);
                ::execv(words[0], words.data());
                ::_exit(127);
            }
            ::setpgid(player, player);
            if (::write(told[1], &player, sizeof player) != sizeof player) ::_exit(127);
            int status = 0;
            while (::waitpid(player, &status, 0) != player) {
            }
            if (WIFSIGNALED(status)) {
                ::signal(WTERMSIG(status), SIG_DFL);
                ::kill(::getpid(), WTERMSIG(status));
            }
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
        }
        ::close(told[1]);
        if (pid_ > 0 && ::read(told[0], &player_, sizeof player_) != sizeof player_) player_ = -1;
        ::close(told[0]);
    }
    ~Terminal() {
        if (pid_ > 0 && !status_) stop_process(pid_, SIGKILL);
        if (master_ >= 0) ::close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool started() const { return pid_ > 0 && player_ > 0; }

    // Whether the player is stopped (as by Ctrl-Z) within `limit`, reading
    // what it shows meanwhile.
    bool player_stopped(Clock::duration limit) {
        for (const auto until = Clock::now() + limit; Clock::now() < until;) {
            const std::string stat = file_text("/proc/" + std::to_string(player_) + "/stat");
            const std::size_t name_end = stat.rfind(')');
            if (name_end != std::string::npos && name_end + 2 < stat.size() &&
                stat[name_end + 2] == 'T')
                return true;
            read_for(20ms);
        }
        return false;
    }

    // As the shell's fg does once the terminal is the job's again.
    void continue_player() { ::kill(player_, SIGCONT); }

    // Reads what the program shows for `limit`.
    void read_a_while(Clock::duration limit) {
        for (const auto until = Clock::now() + limit; Clock::now() < until;) read_for(20ms);
    }

    // Reads what the program shows until `text` is in it or `limit` passes.
    bool shows(const std::string& text, Clock::duration limit) {
        for (const auto until = Clock::now() + limit; Clock::now() < until;) {
            if (shown.find(text) != std::string::npos) return true;
            read_for(20ms);
        }
        return shown.find(text) != std::string::npos;
    }

    // Waits until `text` shows after what was shown at `from`; where it ends.
    std::optional<std::size_t> shows_after(std::size_t from, const std::string& text,
                                           Clock::duration limit) {
        for (const auto until = Clock::now() + limit;;) {
            const std::size_t at = shown.find(text, from);
            if (at != std::string::npos) return at + text.size();
            if (Clock::now() >= until) return std::nullopt;
            read_for(20ms);
        }
    }

    // The terminal's width changes, as when its window is resized: the
    // program gets SIGWINCH.
    void resize(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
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
    pid_t pid_ = -1;     // the shell
    pid_t player_ = -1;
    std::optional<int> status_;
};

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

// q stops the player: it ends well, with the terminal's settings as they were.
void expect_q_quits(Terminal& terminal, const termios& before) {
    terminal.type("q");
    const auto status = terminal.ended(30s);
    ASSERT_TRUE(status) << terminal.shown;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << terminal.shown;
    EXPECT_TRUE(same_settings(terminal.settings(), before));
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
    // Ctrl-Z at the stop: stopped, with the terminal as it was; continued, it
    // waits at the stop again.
    const std::size_t before_suspend = terminal.shown.size();
    terminal.type("\x1a");
    ASSERT_TRUE(terminal.player_stopped(10s)) << terminal.shown;
    EXPECT_TRUE(same_settings(terminal.settings(), before));
    terminal.continue_player();
    ASSERT_TRUE(terminal.shows_after(before_suspend, "press Enter", 10s)) << terminal.shown;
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

// Bytes that differ all along, so that any stretch of a block's samples is
// found at one place only.
Bytes random_bytes(std::size_t count, unsigned seed) {
    Bytes bytes(count);
    for (std::uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return bytes;
}

// Where the stretch of `recording` from `at` on goes on as `wav` from
// `wav_at`: the first sample where they differ.
std::size_t same_until(const Bytes& recording, std::size_t at, const Bytes& wav, std::size_t wav_at) {
    while (at < recording.size() && wav_at < wav.size() && recording[at] == wav[wav_at]) {
        ++at;
        ++wav_at;
    }
    return at;
}

// A stretch of the middle level in a recording that plays the WAV from
// `wav_at` at `at` on: where it begins and ends in the recording, and the
// sample of the WAV that comes before it.
struct Gap {
    std::size_t begins, ends, wav_at;
};

Gap gap_after(const Bytes& recording, std::size_t at, const Bytes& wav, std::size_t wav_at) {
    const std::size_t begins = same_until(recording, at, wav, wav_at);
    std::size_t ends = begins;
    while (ends < recording.size() && recording[ends] == 128) ++ends;
    return {begins, ends, begins - at + wav_at};
}

// A jump shows in the recording where it stops going on as the WAV did
// (`stopped`), which may be a few samples after the jump itself, where the
// samples before and after it happen to be alike. The place in the recording
// where the WAV's samples from `wav_at` begin, found near that.
std::optional<std::size_t> jump_place(const Bytes& recording, std::size_t stopped, const Bytes& wav,
                                      std::size_t wav_at) {
    constexpr std::size_t enough = 2000, search = 3000;
    for (std::size_t at = stopped + 1; at-- > (stopped > search ? stopped - search : 0);)
        if (same_until(recording, at, wav, wav_at) >= at + enough) return at;
    return std::nullopt;
}

// Space, the right arrow and p through the terminal while the sink is
// recorded: what is heard is the WAV with the pause's silence inserted, and
// after each jump the WAV's own samples from that block's start.
TEST_F(TzxplayLive, PausesAndJumpsToBlockStartsSampleBySample) {
    // Three blocks of data with no tone in them, the first long enough for a
    // pause, a Ctrl-Z and a next within it.
    write_bytes(folder / "in.tzx", tzx({pure_data(random_bytes(1000, 1), 8, 20),
                                        pure_data(random_bytes(300, 2), 8, 20),
                                        pure_data(random_bytes(200, 3), 8, 20)}));
    ASSERT_EQ(run_tool(TZXPLAY_PATH, {"-o", "in.wav", "in.tzx"}, folder).exit_code, 0);
    const Bytes wav = wav_samples(folder / "in.wav");
    std::vector<std::size_t> starts;
    {
        const Tape tape = parse_tzx(read_file(folder / "in.tzx"));
        std::size_t written = 0;
        render_samples(tape, wav.size(), WavFormat{}, [&](ByteView b) { written += b.size(); },
                       [&](std::size_t) { starts.push_back(written); });
    }
    ASSERT_EQ(starts.size(), 3u);

    const pid_t recorder = start_recording();
    Terminal terminal({TZXPLAY_PATH, (folder / "in.tzx").string()});
    ASSERT_TRUE(terminal.started());
    const termios before = terminal.settings();
    // After the first second, which the recording surely has.
    auto at = terminal.shows_after(0, "\rblock 1/3  pure data  0:01", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    terminal.type(" ");
    at = terminal.shows_after(*at, "paused", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    std::this_thread::sleep_for(2s);
    terminal.type(" ");
    // Next once the counter's second has moved on after the pause: what
    // played after it has left the output's device by then.
    at = terminal.shows_after(*at, "\rblock 1/3  pure data  0:02", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    // Ctrl-Z: the player is stopped, its counter's line ended and the
    // terminal as it was; continued, it takes the keys again and draws the
    // counter anew.
    terminal.type("\x1a");
    ASSERT_TRUE(terminal.player_stopped(10s)) << terminal.shown;
    terminal.read_a_while(200ms);
    EXPECT_EQ(terminal.shown.back(), '\n') << terminal.shown;
    EXPECT_TRUE(same_settings(terminal.settings(), before));
    std::this_thread::sleep_for(2s);
    const std::size_t before_continue = terminal.shown.size();
    terminal.continue_player();
    at = terminal.shows_after(before_continue, "\rblock 1/3  pure data  0:0", 10s);
    ASSERT_TRUE(at) << terminal.shown;
    EXPECT_FALSE(same_settings(terminal.settings(), before));
    at = terminal.shows_after(*at, "\rblock 1/3  pure data  0:03", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    terminal.type("\x1b[C");
    // Back within 2 s of the second block's start, once the counter's second
    // has moved on in it: the sound of that block is in the recording by then.
    const std::string in_second = "\rblock 2/3  pure data  0:0" + std::to_string(starts[1] / sink_rate + 1);
    at = terminal.shows_after(*at, in_second, 30s);
    ASSERT_TRUE(at) << terminal.shown;
    terminal.type("p");
    at = terminal.shows_after(*at, "\rblock 1/3", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    const auto status = terminal.ended(60s);
    ASSERT_TRUE(status) << terminal.shown;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << terminal.shown;
    EXPECT_TRUE(same_settings(terminal.settings(), before));
    EXPECT_EQ(terminal.shown.find("under-run"), std::string::npos) << terminal.shown;
    // The counter's last line has the whole tape played.
    const std::string total = clock_text(wav.size(), sink_rate);
    EXPECT_NE(terminal.shown.find(total + " / " + total + "  -0:00\x1b[J\r\r\n"), std::string::npos)
        << terminal.shown;
    const Bytes recording = stop_recording(recorder);

    // The monitor misses the first tenth of a second or so of a stream: the
    // recording is placed on the WAV by its first samples that are not silence.
    const auto first = std::find_if(recording.begin(), recording.end(),
                                    [](std::uint8_t sample) { return sample != 128; });
    const auto heard_from = static_cast<std::size_t>(first - recording.begin());
    std::optional<std::size_t> offset;
    for (std::size_t wav_at = 0; !offset && wav_at + heard_from < wav.size(); ++wav_at)
        if (same_until(recording, heard_from, wav, wav_at) >= heard_from + 2000)
            offset = heard_from - wav_at;
    ASSERT_TRUE(offset) << "the recording's first samples are not the WAV's";
    ASSERT_LT(heard_from - *offset, starts[0] + sink_rate / 2);

    // Played up to the pause, then the middle level, then on from the same
    // sample through to Ctrl-Z; the middle level while the player is stopped,
    // then on from the very sample again, through to the next block's key.
    const Gap pause = gap_after(recording, heard_from, wav, heard_from - *offset);
    EXPECT_LT(pause.wav_at, starts[1]);
    EXPECT_GE(pause.ends - pause.begins, sink_rate * 3 / 2) << "a pause of about 2 s";
    const Gap suspend = gap_after(recording, pause.ends, wav, pause.wav_at);
    EXPECT_GT(suspend.begins, pause.ends + sink_rate / 100) << "played on after the pause";
    EXPECT_LT(suspend.wav_at, starts[1]);
    EXPECT_GE(suspend.ends - suspend.begins, sink_rate * 3 / 2) << "stopped for about 2 s";
    const std::size_t next_key = same_until(recording, suspend.ends, wav, suspend.wav_at);
    EXPECT_GT(next_key, suspend.ends + sink_rate / 100) << "played on after Ctrl-Z";
    EXPECT_LT(next_key - suspend.ends + suspend.wav_at, starts[1]);

    // Then the second block from its start, and the first again from its start
    // to the end of the tape.
    const auto second = jump_place(recording, next_key, wav, starts[1]);
    ASSERT_TRUE(second) << "the second block's start does not follow the jump";
    const std::size_t back_key = same_until(recording, *second, wav, starts[1]);
    EXPECT_LT(back_key - *second + starts[1], starts[2]);
    const auto again = jump_place(recording, back_key, wav, starts[0]);
    ASSERT_TRUE(again) << "the first block's start does not follow the jump back";
    const std::size_t end = same_until(recording, *again, wav, starts[0]);
    EXPECT_EQ(end - *again + starts[0], wav.size()) << "the tape was heard to its end";
}

// The counter made to fit a narrow terminal and drawn anew when it widens;
// Enter during play leaves no line behind, q stops.
TEST_F(TzxplayLive, CounterFitsTheTerminalAndKeysLeaveNoLineBehind) {
    // A header of 5 s, with a name to show.
    write_bytes(folder / "in.tzx", tzx({standard(rom_header(3, "livetest", 2)),
                                        standard(data_with_checksum(0xFF, {1, 2}))}));
    Terminal terminal({TZXPLAY_PATH, (folder / "in.tzx").string()}, 40);
    ASSERT_TRUE(terminal.started());
    const termios before = terminal.settings();
    auto at = terminal.shows_after(0, std::string(keys_help) + "\r\n", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    const std::size_t help_end = *at;
    at = terminal.shows_after(*at, "\rblock 1/2  standard  0:00 / 0:09  -0:09", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    terminal.type("\r ");
    at = terminal.shows_after(*at, "\rblock 1/2  paused  0:0", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    terminal.resize(100);
    at = terminal.shows_after(*at, "\rblock 1/2  standard speed data  \"livetest\"  paused  0:0", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    // Narrower than the line drawn: that line wraps onto the rows below its
    // start, or is cut, and the line drawn anew clears them.
    terminal.resize(30);
    at = terminal.shows_after(*at, "\rblock 1/2  paused  0:0", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    expect_q_quits(terminal, before);
    // Each line drawn fitted its terminal, cleared the screen after it and
    // left the cursor at its start, where a narrower terminal keeps it; after
    // the help, one line ended by the end alone.
    const std::string counter = terminal.shown.substr(help_end);
    EXPECT_EQ(std::count(counter.begin(), counter.end(), '\n'), 1) << terminal.shown;
    EXPECT_EQ(counter.back(), '\n');
    const std::size_t widened = counter.find("\rblock 1/2  standard speed data");
    const std::size_t narrowed = counter.find("\rblock 1/2  paused", widened);
    for (std::size_t line = counter.find("\rblock"); line != std::string::npos;
         line = counter.find("\rblock", line + 1)) {
        const std::size_t end = counter.find('\r', line + 1);
        ASSERT_NE(end, std::string::npos) << counter.substr(line);
        const std::string drawn = counter.substr(line + 1, end - line - 1);
        ASSERT_GE(drawn.size(), 3u);
        EXPECT_EQ(drawn.substr(drawn.size() - 3), "\x1b[J") << drawn;
        EXPECT_LT(drawn.size() - 3, line < widened ? 40u : line < narrowed ? 100u : 30u) << drawn;
    }
}

// The Windows tzxplay in the console wine gives a program started from a
// terminal: the keys typed on the terminal reach it as the console's input
// (space pauses and plays on, n goes to the next block, q stops), and the
// counter is one line drawn in place, cleared with spaces rather than the
// terminal's escape sequences (a Windows console may take none).
TEST_F(TzxplayLive, TakesKeysInWinesConsole) {
    const auto player = windows_tzxplay();
    if (!player) GTEST_SKIP() << no_windows_tzxplay;
    // A header of 5 s, with a name to show.
    write_bytes(folder / "in.tzx", tzx({standard(rom_header(3, "livetest", 2)),
                                        standard(data_with_checksum(0xFF, {1, 2}))}));
    std::vector<std::string> argv = *player;
    argv.push_back((folder / "in.tzx").string());
    Terminal terminal(argv, 80);
    ASSERT_TRUE(terminal.started());
    const termios before = terminal.settings();
    auto at = terminal.shows_after(0, keys_help, 60s);
    ASSERT_TRUE(at) << terminal.shown;
    const std::string counter = "block 1/2  standard speed data  \"livetest\"  ";
    at = terminal.shows_after(*at, counter + "0:01 / 0:09  -0:08", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    terminal.type(" ");
    at = terminal.shows_after(*at, counter + "paused  0:0", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    terminal.type(" ");
    at = terminal.shows_after(*at, counter + "0:0", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    terminal.type("n");
    at = terminal.shows_after(*at, "block 2/2  standard speed data  \"livetest\"  0:0", 30s);
    ASSERT_TRUE(at) << terminal.shown;
    expect_q_quits(terminal, before);
    // Wine's console passes what a program writes on to this terminal, its
    // escape sequences too (line_over_with_spaces is tested in deck_test):
    // the terminal's way of clearing the line is not among them.
    EXPECT_EQ(terminal.shown.find("\x1b[J"), std::string::npos) << terminal.shown;
}

// Started with no arguments on a console no other process shares, as
// Explorer starts it (and wine from a terminal), the Windows tzxplay keeps its
// usage on screen until a key is pressed, where its window would otherwise
// close with the message before anyone read it.
TEST_F(TzxplayLive, KeepsItsUsageInItsOwnWinesConsoleUntilAKey) {
    const auto player = windows_tzxplay();
    if (!player) GTEST_SKIP() << no_windows_tzxplay;
    Terminal terminal(*player, 80);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.shows_after(0, "Press a key to close this window.", 60s)) << terminal.shown;
    EXPECT_NE(terminal.shown.find("Usage: tzxplay"), std::string::npos) << terminal.shown;
    EXPECT_FALSE(terminal.ended(2s)) << terminal.shown;
    terminal.type("x");
    const auto status = terminal.ended(30s);
    ASSERT_TRUE(status) << terminal.shown;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << terminal.shown;
}

class WindowsTzxplay : public ScratchTest {};

// On a full disk the Windows tzxplay gives the system's words for it (wine's
// for ERROR_DISK_FULL), not the C runtime's "Invalid argument" for a write
// cut short, and leaves nothing of the file behind.
TEST_F(WindowsTzxplay, SaysADiskIsFullUnderWine) {
    const auto player = windows_tzxplay();
    if (!player) GTEST_SKIP() << no_windows_tzxplay;
    const fs::path disk = folder / "disk";
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a small disk is a tmpfs mounted here, which needs root: " << std::strerror(errno);
    const struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    write_bytes(folder / "in.tzx", tzx({pure_tone(2168, 8000)}));  // 5 s: a WAV of 200 KB or more
    const std::string output = "Z:" + (disk / "out.wav").string();
    std::vector<std::string> arguments(player->begin() + 1, player->end());
    arguments.insert(arguments.end(), {"-o", output, "in.tzx"});
    const ToolResult result = run_tool(player->front(), arguments, folder);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "tzxplay: " + output + ": cannot write: Disk full\n");
    EXPECT_TRUE(fs::is_empty(disk));
}

// Ctrl-C in wine's console reaches the Windows tzxplay as the console's
// control event: it stops at once, the counter's line ended, and wine gives
// the terminal back as it was. (How the process ends is wine's: its handler
// of last resort exits with status 0, where Windows sets STATUS_CONTROL_C_EXIT.)
TEST_F(TzxplayLive, CtrlCStopsTheWindowsTzxplayAtOnce) {
    const auto player = windows_tzxplay();
    if (!player) GTEST_SKIP() << no_windows_tzxplay;
    write_bytes(folder / "in.tzx", tzx({pure_tone(35000, 3000)}));  // 30 seconds
    std::vector<std::string> argv = *player;
    argv.push_back((folder / "in.tzx").string());
    Terminal terminal(argv, 80);
    ASSERT_TRUE(terminal.started());
    const termios before = terminal.settings();
    auto at = terminal.shows_after(0, "block 1/1  pure tone  0:01", 60s);
    ASSERT_TRUE(at) << terminal.shown;
    terminal.type("\x03");
    ASSERT_TRUE(terminal.ended(10s)) << terminal.shown;
    EXPECT_NE(terminal.shown.find('\n', *at), std::string::npos) << terminal.shown;
    EXPECT_TRUE(same_settings(terminal.settings(), before));
}

TEST_F(TzxplayLive, ListsTheOutputsAndRefusesOneThatIsNotThere) {
    const ToolResult listed = run_tool(TZXPLAY_PATH, {"--list-devices"}, folder);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    // ALSA's default device, the default output here, marked so.
    EXPECT_NE(("\n" + listed.out).find("\ndefault  (default)\n"), std::string::npos) << listed.out;
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '('), 1) << listed.out;

    write_bytes(folder / "in.tzx", tzx({pure_tone(2168, 1600)}));  // a second: the monitor misses the start
    const ToolResult missing = run_tool(TZXPLAY_PATH, {"--device", "no such output", "in.tzx"}, folder);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err.rfind("tzxplay: there is no audio output 'no such output'; the outputs are: '", 0), 0u)
        << missing.err;
    EXPECT_NE(missing.err.find("'default'"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1) << "one line: " << missing.err;

    std::string said;
    const Bytes recording =
        play_and_record({TZXPLAY_PATH}, {"--device", "default", (folder / "in.tzx").string()}, said);
    EXPECT_NE(std::find(recording.begin(), recording.end(), 255), recording.end()) << said;
}

// --volume scales the swing around the middle level in the WAV as in the
// sound; the values out of range and the options for playing alone are refused.
TEST(TzxplayOutputOptions, VolumeHalvesTheSwingAndBadValuesAreRefused) {
    char pattern[] = "/tmp/havrelin-volume-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    write_bytes(folder / "in.tzx", tzx({pure_tone(2168, 50), pause(10), pure_tone(1000, 50)}));
    ASSERT_EQ(run_tool(TZXPLAY_PATH, {"-o", "full.wav", "in.tzx"}, folder).exit_code, 0);
    ASSERT_EQ(run_tool(TZXPLAY_PATH, {"--volume", "50", "-o", "half.wav", "in.tzx"}, folder).exit_code, 0);
    ASSERT_EQ(run_tool(TZXPLAY_PATH, {"--volume", "50%", "-o", "percent.wav", "in.tzx"}, folder).exit_code, 0);
    EXPECT_TRUE(read_file(folder / "percent.wav") == read_file(folder / "half.wav"));
    ASSERT_EQ(run_tool(TZXPLAY_PATH, {"--volume=1", "--invert", "-o", "least.wav", "in.tzx"}, folder)
                  .exit_code, 0);
    const Bytes full = wav_samples(folder / "full.wav"), half = wav_samples(folder / "half.wav"),
                least = wav_samples(folder / "least.wav");
    ASSERT_EQ(half.size(), full.size());
    ASSERT_EQ(least.size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        // The silence at the end is the middle level at any volume.
        ASSERT_EQ(half[i], full[i] == 128 ? 128 : full[i] ? 192 : 64) << i;
        ASSERT_EQ(least[i], full[i] == 128 ? 128 : full[i] ? 127 : 129) << i;
    }
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--volume", "0", "-o", "x.wav", "in.tzx"},
          {"--volume", "101", "in.tzx"},
          {"--volume", "half", "in.tzx"},
          {"--volume", "%", "in.tzx"},
          {"--volume", "50%%", "in.tzx"},
          {"--volume", "%50", "in.tzx"},
          {"--volume", "101%", "in.tzx"},
          {"--volume", "50 %", "in.tzx"},
          {"--device", "default", "-o", "x.wav", "in.tzx"},
          {"--list-devices", "in.tzx"}}) {
        const ToolResult result = run_tool(TZXPLAY_PATH, arguments, folder);
        EXPECT_EQ(result.exit_code, 2) << arguments[0] << " " << arguments[1] << ": " << result.err;
    }
    EXPECT_FALSE(fs::exists(folder / "x.wav"));
    fs::remove_all(folder);
    fs::remove(folder.string() + ".out");
    fs::remove(folder.string() + ".err");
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
