#include "console.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace tape {
namespace {

// What the signal handlers need: whether the cursor stands at the end of a
// line of ours, and the terminal's settings to give back.
volatile std::sig_atomic_t line_open = 0;
volatile std::sig_atomic_t keys_taken = 0;
volatile std::sig_atomic_t resized = 0;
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

extern "C" void note_resize(int) { resized = 1; }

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

std::size_t terminal_width() {
    winsize size{};
    return ::ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

std::optional<DeckKey> take_key(std::string& typed) {
    while (!typed.empty()) {
        const char c = typed.front();
        if (c != '\x1b') {
            typed.erase(0, 1);
            switch (c) {
            case ' ': return DeckKey::pause;
            case 'n': case 'N': return DeckKey::next;
            case 'p': case 'P': return DeckKey::back;
            case '0': return DeckKey::tape_start;
            case '\n': case '\r': return DeckKey::play_on;
            case 'q': case 'Q': return DeckKey::quit;
            default: continue;
            }
        }
        if (typed.size() < 2) return std::nullopt;
        if (typed[1] != '[' && typed[1] != 'O') {  // Esc alone, then another key
            typed.erase(0, 1);
            continue;
        }
        // ESC [ or ESC O, parameters, then a final byte from '@' to '~'.
        std::size_t end = 2;
        while (end < typed.size() && !(typed[end] >= '@' && typed[end] <= '~')) ++end;
        if (end == typed.size()) return std::nullopt;
        const std::string sequence = typed.substr(0, end + 1);
        typed.erase(0, end + 1);
        const std::string body = sequence.substr(2);
        if (body == "C") return DeckKey::next;
        if (body == "D") return DeckKey::back;
        if (body == "H" || body == "1~" || body == "7~") return DeckKey::tape_start;
    }
    return std::nullopt;
}

TerminalConsole::TerminalConsole(std::string tool)
    : tool_(std::move(tool)), error_is_terminal_(::isatty(2) == 1) {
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

bool TerminalConsole::in_foreground() {
    return ::isatty(0) == 1 && ::tcgetpgrp(0) == ::getpgrp();
}

bool TerminalConsole::take_terminal() {
    keys_taken = 1;
    if (::tcsetattr(0, TCSANOW, &terminal_taking_keys) != 0) keys_taken = 0;
    return keys_taken != 0;
}

TerminalConsole::~TerminalConsole() {
    give_terminal_back();
    keys_taken = 0;
    for (const int signal : {SIGTSTP, SIGWINCH}) ::signal(signal, SIG_DFL);
}

void TerminalConsole::suspend() {
    const Line was = line_;
    end_line();
    give_terminal_back();
    keys_taken = 0;
    // The signal's own action stops the process, as the shell expects of a job.
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);
    // Continued: in the foreground the keys are taken again (in the
    // background, once it comes back there), and the line drawn anew.
    handle(SIGTSTP, note_suspend);
    if (in_foreground()) take_terminal();
    if (was == Line::message)
        show_stop_message();
    else if (reading_)
        show(*reading_);
}

// A counter that cannot be shown is left out: playing matters more.
void TerminalConsole::put(const std::string& text) {
    (void)write_all(2, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void TerminalConsole::end_line() {
    if (line_ != Line::none) put("\n");
    line_ = Line::none;
    line_open = 0;
    shown_.clear();
}

// On a terminal the counter is one line, written again in place: made to fit
// the terminal's width, since a line that wraps could not be. The cursor is
// left at the line's start, and each drawing clears the screen below it: a
// terminal made narrower wraps the line drawn last onto the rows below its
// start (or cuts it), and the next drawing leaves nothing of it there.
void TerminalConsole::show(const CounterReading& reading) {
    if (takes_keys_ && !help_shown_) {
        end_line();
        put(std::string(keys_help) + "\n");
        help_shown_ = true;
    }
    if (!error_is_terminal_) return;
    reading_ = reading;
    resized = 0;
    const std::string text = counter_text(reading, terminal_width());
    if (line_ == Line::counter && text == shown_) return;
    if (line_ == Line::message) end_line();
    put("\r" + text + "\x1b[J\r");
    shown_ = text;
    line_ = Line::counter;
    line_open = 1;
}

void TerminalConsole::block_heard(const CounterReading& reading) {
    if (!error_is_terminal_) {
        show(reading);
        put(counter_text(reading) + "\n");
        return;
    }
    // A loop of short blocks begins thousands of them a second: the counter
    // shows the block heard at most this often, and the last one at the next
    // drawing (the deck tells the time heard several times a second).
    constexpr auto least_between = std::chrono::milliseconds(100);
    const auto now = std::chrono::steady_clock::now();
    if (line_ == Line::counter && now - drawn_at_ < least_between) {
        reading_ = reading;
        return;
    }
    show(reading);
    drawn_at_ = now;
}

void TerminalConsole::time_heard(const CounterReading& reading) {
    show(reading);
    drawn_at_ = std::chrono::steady_clock::now();
}

void TerminalConsole::under_run(const CounterReading& reading) {
    end_line();
    put(tool_ + ": under-run at " + clock_text(reading.sample, reading.rate) +
        ": the audio output ran dry, so the sound has a gap there\n");
}

bool TerminalConsole::takes_keys() { return takes_keys_; }

std::optional<DeckKey> TerminalConsole::key(std::chrono::milliseconds wait) {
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
    if (resized && reading_ && line_ == Line::counter) {
        shown_.clear();
        show(*reading_);
    }
    if (suspend_asked) {
        suspend_asked = 0;
        return DeckKey::suspend;
    }
    return take_key(typed_);
}

void TerminalConsole::stopped(const CounterReading& reading) {
    show(reading);
    end_line();
    show_stop_message();
    if (!error_is_terminal_) end_line();
}

void TerminalConsole::show_stop_message() {
    put("Tape stopped: press Enter to play on.");
    line_ = Line::message;
    line_open = 1;
}

void TerminalConsole::end(const CounterReading& reading) {
    if (!error_is_terminal_) return;
    show(reading);
    end_line();
}

}  // namespace tape
