// The console's terminal on POSIX: termios for keys one by one, poll for a
// key's wait, signals for the ends of the process, Ctrl-Z and resizes, and
// escape sequences to clear what a counter line leaves behind.
#include "console.h"

#include "files.h"

#include <array>
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tape {

const char* const stop_keys_help =
    "Ctrl-C stops at once; Ctrl-Z suspends, and playing goes on from\n"
    "the same sample when the shell brings tzxplay back (fg).\n";
const char* const stopped_status_help =
    "tzxplay ends by that signal (status 130 in the shell).\n";
namespace {

// What the signal handlers need: whether the cursor stands at the end of a
// line of ours, and the terminal's settings to give back.
volatile std::sig_atomic_t line_open = 0;
volatile std::sig_atomic_t keys_taken = 0;
volatile std::sig_atomic_t resize_seen = 0;
termios terminal_before{};
termios terminal_taking_keys{};

void give_terminal_back() {
    if (keys_taken) ::tcsetattr(0, TCSANOW, &terminal_before);
}

void end_line_for_signal() {
    if (line_open) {
        const ssize_t ignored = ::write(2, "\n", 1);
        (void)ignored;
        line_open = 0;
    }
}

extern "C" void leave_and_die(int signal) {
    give_terminal_back();
    end_line_for_signal();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

extern "C" void note_resize(int) { resize_seen = 1; }

// Ctrl-Z: noted here and acted on by the deck, which pauses the output and
// has the console stop the process (TerminalConsole::suspend). Stopping in the
// handler itself would have to raise the signal it is handling, which stays
// blocked until the handler returns.
volatile std::sig_atomic_t suspend_asked = 0;
extern "C" void note_suspend(int) { suspend_asked = 1; }

void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait for a key wakes up to redraw
    ::sigaction(signal, &action, nullptr);
}

constexpr std::array ending_signals{SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGABRT};

class PosixTerminal : public PlatformTerminal {
public:
    PosixTerminal() : error_is_terminal_(::isatty(2) == 1) {
        for (const int signal : ending_signals) handle(signal, leave_and_die);
        // A player started in the background leaves the terminal to the shell:
        // changing its settings would stop the player (SIGTTOU).
        if (!in_foreground() || ::tcgetattr(0, &terminal_before) != 0) return;
        terminal_taking_keys = terminal_before;
        // Keys one by one, not echoed, so that no key press leaves a copy of the
        // counter behind; Ctrl-C and Ctrl-Z still send their signals.
        terminal_taking_keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        terminal_taking_keys.c_cc[VMIN] = 0;
        terminal_taking_keys.c_cc[VTIME] = 0;
        handle(SIGTSTP, note_suspend);
        handle(SIGWINCH, note_resize);
        takes_keys_ = take_terminal();
    }

    ~PosixTerminal() override {
        give_terminal_back();
        keys_taken = 0;
        for (const int signal : {SIGTSTP, SIGWINCH}) ::signal(signal, SIG_DFL);
    }
    PosixTerminal(const PosixTerminal&) = delete;
    PosixTerminal& operator=(const PosixTerminal&) = delete;

    bool error_is_terminal() override { return error_is_terminal_; }
    bool takes_keys() override { return takes_keys_; }

    std::size_t width() override {
        winsize size{};
        return ::ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    }

    // A counter that cannot be shown is left out: playing matters more.
    void put(const std::string& text) override {
        (void)write_all(2, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (!text.empty()) line_open = text.back() != '\n';
    }

    // Each drawing clears the screen below the cursor: a terminal made
    // narrower wraps the line drawn last onto the rows below its start (or
    // cuts it), and the next drawing leaves nothing of it there.
    void draw_line(const std::string& text, const std::string&) override {
        put("\r" + text + "\x1b[J\r");
    }

    std::optional<DeckKey> key(std::chrono::milliseconds wait) override {
        if (suspend_asked) {
            suspend_asked = 0;
            return DeckKey::suspend;
        }
        // Continued in the background, the keys wait for the foreground: reading
        // the terminal from the background would stop the process (SIGTTIN).
        if (takes_keys_ && !keys_taken && in_foreground()) take_terminal();
        if (!takes_keys_ || !keys_taken) {
            std::this_thread::sleep_for(wait);
            return std::nullopt;
        }
        if (auto key = take_key(typed_)) return key;
        pollfd input{0, POLLIN, 0};
        if (::poll(&input, 1, static_cast<int>(wait.count())) > 0) {
            char bytes[64];
            const ssize_t n = ::read(0, bytes, sizeof bytes);
            if (n > 0) typed_.append(bytes, static_cast<std::size_t>(n));
        }
        if (suspend_asked) {
            suspend_asked = 0;
            return DeckKey::suspend;
        }
        return take_key(typed_);
    }

    bool resized() override {
        if (!resize_seen) return false;
        resize_seen = 0;
        return true;
    }

    void suspend() override {
        give_terminal_back();
        keys_taken = 0;
        // The signal's own action stops the process, as the shell expects of a job.
        ::signal(SIGTSTP, SIG_DFL);
        ::raise(SIGTSTP);
        // Continued: in the foreground the keys are taken again (in the
        // background, once it comes back there).
        handle(SIGTSTP, note_suspend);
        if (in_foreground()) take_terminal();
    }

private:
    static bool in_foreground() { return ::isatty(0) == 1 && ::tcgetpgrp(0) == ::getpgrp(); }

    // Sets the terminal up to take keys; false when it cannot be.
    static bool take_terminal() {
        keys_taken = 1;
        if (::tcsetattr(0, TCSANOW, &terminal_taking_keys) != 0) keys_taken = 0;
        return keys_taken != 0;
    }

    bool error_is_terminal_;
    bool takes_keys_ = false;
    std::string typed_;  // bytes read and not yet taken as keys
};

}  // namespace

std::unique_ptr<PlatformTerminal> open_platform_terminal() {
    return std::make_unique<PosixTerminal>();
}

}  // namespace tape
