// The deck's console on standard error and standard input: a counter line
// kept up to date on a terminal, one line per block otherwise, and the keys of
// a tape deck read as they are pressed when standard input is a terminal.
#pragma once

#include "deck.h"

#include <chrono>
#include <optional>
#include <string>
#include <termios.h>

namespace tape {

// The first key in `typed` (bytes read from a terminal), taken out of it with
// the bytes before it that are no key. An escape sequence not yet whole stays
// in `typed` for the bytes that complete it.
std::optional<DeckKey> take_key(std::string& typed);

// The keys, as the console shows them once before the counter.
inline constexpr const char* keys_help =
    "keys: space pause, n/right next, p/left back, 0/Home start, q quit";

class TerminalConsole : public DeckConsole {
public:
    // `tool` begins the lines that report an under-run. With standard input a
    // terminal, takes its keys one by one without echo until destroyed. Installs
    // handlers for the signals that end the process (Ctrl-C among them), which
    // end the counter's line and give the terminal back its settings first;
    // Ctrl-Z comes to the deck as DeckKey::suspend.
    explicit TerminalConsole(std::string tool);
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void block_heard(const CounterReading& reading) override;
    void time_heard(const CounterReading& reading) override;
    void under_run(const CounterReading& reading) override;
    bool takes_keys() override;
    std::optional<DeckKey> key(std::chrono::milliseconds wait) override;
    void stopped(const CounterReading& reading) override;
    void end(const CounterReading& reading) override;
    void suspend() override;

private:
    enum class Line { none, counter, message };  // what the cursor stands at the end of

    void show(const CounterReading& reading);
    void put(const std::string& text);
    void end_line();
    void show_stop_message();
    static bool in_foreground();
    // Sets the terminal up to take keys; false when it cannot be.
    static bool take_terminal();

    std::string tool_;
    bool error_is_terminal_;
    bool takes_keys_ = false;
    bool help_shown_ = false;
    std::string typed_;                     // bytes read and not yet taken as keys
    std::optional<CounterReading> reading_; // the counter shown, for a redraw
    std::string shown_;                     // its text on the terminal now
    std::chrono::steady_clock::time_point drawn_at_;  // when the counter was last drawn
    Line line_ = Line::none;
};

}  // namespace tape
