#include "console.h"

#include <cerrno>
#include <csignal>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tape {
namespace {

// Set while the terminal's cursor stands at the end of the counter line.
volatile std::sig_atomic_t line_open = 0;

extern "C" void end_line_and_die(int signal) {
    if (line_open) {
        const ssize_t ignored = ::write(2, "\n", 1);
        (void)ignored;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

TerminalConsole::TerminalConsole(std::string tool)
    : tool_(std::move(tool)), error_is_terminal_(::isatty(2) == 1),
      input_is_terminal_(::isatty(0) == 1) {
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) ::signal(signal, end_line_and_die);
}

// A counter that cannot be shown is left out: playing matters more.
void TerminalConsole::put(const std::string& text) {
    (void)write_all(2, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// On a terminal the counter is one line, written again in place: cut to the
// terminal's width, since a line that wraps could not be.
void TerminalConsole::update(const std::string& text) {
    if (text == shown_) return;
    winsize size{};
    const bool cut = ::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
                     text.size() >= size.ws_col;
    put("\r" + (cut ? text.substr(0, size.ws_col - 1) : text) + "\x1b[K");
    shown_ = text;
    line_open = 1;
}

void TerminalConsole::block_heard(const CounterReading& reading) {
    if (error_is_terminal_)
        update(counter_text(reading));
    else
        put(counter_text(reading) + "\n");
}

void TerminalConsole::time_heard(const CounterReading& reading) {
    if (error_is_terminal_) update(counter_text(reading));
}

void TerminalConsole::under_run(const CounterReading& reading) {
    if (line_open) put("\n");
    line_open = 0;
    shown_.clear();
    put(tool_ + ": under-run at " + clock_text(reading.sample, reading.rate) +
        ": the audio output ran dry, so the sound has a gap there\n");
}

bool TerminalConsole::waits_at_stops() { return input_is_terminal_; }

void TerminalConsole::wait_at_stop(const CounterReading& reading) {
    if (error_is_terminal_) update(counter_text(reading));
    put(std::string(line_open ? "\n" : "") + "Tape stopped: press Enter to play on.");
    line_open = 1;
    shown_.clear();
    // Keys pressed while the tape played must not pass the stop.
    ::tcflush(0, TCIFLUSH);
    char c = 0;
    ssize_t got = 0;
    while ((got = ::read(0, &c, 1)) == 1 ? c != '\n' : got < 0 && errno == EINTR) {
    }
    // The terminal echoed the Enter, but not an end of input.
    if (got != 1) put("\n");
    line_open = 0;
}

void TerminalConsole::end(const CounterReading& reading) {
    if (!error_is_terminal_) return;
    update(counter_text(reading));
    put("\n");
    line_open = 0;
    shown_.clear();
}

}  // namespace tape
