#include "console.h"

#include <algorithm>
#include <string>

namespace tape {

std::optional<DeckKey> key_for_character(char c) {
    switch (c) {
    case ' ': return DeckKey::pause;
    case 'n': case 'N': return DeckKey::next;
    case 'p': case 'P': return DeckKey::back;
    case '0': return DeckKey::tape_start;
    case '\n': case '\r': return DeckKey::play_on;
    case 'q': case 'Q': return DeckKey::quit;
    default: return std::nullopt;
    }
}

std::optional<DeckKey> take_key(std::string& typed) {
    while (!typed.empty()) {
        const char c = typed.front();
        if (c != '\x1b') {
            typed.erase(0, 1);
            if (const auto key = key_for_character(c)) return key;
            continue;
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

std::string line_over_with_spaces(const std::string& text, const std::string& shown,
                                  std::size_t width) {
    std::size_t end = std::max(text.size(), shown.size());
    if (width > 0) end = std::max(text.size(), std::min(end, width - 1));
    return "\r" + text + std::string(end - text.size(), ' ') + "\r";
}

TerminalConsole::TerminalConsole(std::string tool)
    : tool_(std::move(tool)), terminal_(open_platform_terminal()),
      error_is_terminal_(terminal_->error_is_terminal()) {}

TerminalConsole::~TerminalConsole() = default;

void TerminalConsole::suspend() {
    const Line was = line_;
    end_line();
    terminal_->suspend();
    // Continued: the line drawn anew.
    if (was == Line::message)
        show_stop_message();
    else if (reading_)
        show(*reading_, true);
}

void TerminalConsole::end_line() {
    if (line_ != Line::none) terminal_->put("\n");
    line_ = Line::none;
    shown_.clear();
}

// On a terminal the counter is one line, written again in place: made to fit
// the terminal's width, since a line that wraps could not be. The cursor is
// left at the line's start.
void TerminalConsole::show(const CounterReading& reading, bool anew) {
    if (terminal_->takes_keys() && !help_shown_) {
        end_line();
        terminal_->put(std::string(keys_help) + "\n");
        help_shown_ = true;
    }
    if (!error_is_terminal_) return;
    reading_ = reading;
    const std::string text = counter_text(reading, terminal_->width());
    if (line_ == Line::counter && text == shown_ && !anew) return;
    if (line_ == Line::message) end_line();
    terminal_->draw_line(text, shown_);
    shown_ = text;
    line_ = Line::counter;
}

void TerminalConsole::block_heard(const CounterReading& reading) {
    if (!error_is_terminal_) {
        show(reading);
        terminal_->put(counter_text(reading) + "\n");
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
    terminal_->put(tool_ + ": under-run at " + clock_text(reading.sample, reading.rate) +
                   ": the audio output ran dry, so the sound has a gap there\n");
}

bool TerminalConsole::takes_keys() { return terminal_->takes_keys(); }

std::optional<DeckKey> TerminalConsole::key(std::chrono::milliseconds wait) {
    const std::optional<DeckKey> key = terminal_->key(wait);
    if (terminal_->resized() && reading_ && line_ == Line::counter) show(*reading_, true);
    return key;
}

void TerminalConsole::stopped(const CounterReading& reading) {
    show(reading);
    end_line();
    show_stop_message();
    if (!error_is_terminal_) end_line();
}

void TerminalConsole::show_stop_message() {
    terminal_->put("Tape stopped: press Enter to play on.");
    line_ = Line::message;
}

void TerminalConsole::end(const CounterReading& reading) {
    if (!error_is_terminal_) return;
    show(reading);
    end_line();
}

}  // namespace tape
