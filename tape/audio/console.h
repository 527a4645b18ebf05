// The deck's console on standard error and standard input: a counter line
// kept up to date on a terminal, one line per block otherwise, and the keys of
// a tape deck read as they are pressed when standard input is a terminal. The
// terminal itself is the platform's: a POSIX terminal, or a Windows console.
#pragma once

#include "deck.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tape {

// The key a character typed stands for: space, n, p, 0, Enter, q.
std::optional<DeckKey> key_for_character(char c);

// The first key in `typed` (bytes read from a terminal), taken out of it with
// the bytes before it that are no key. An escape sequence not yet whole stays
// in `typed` for the bytes that complete it.
std::optional<DeckKey> take_key(std::string& typed);

// What draws the counter line `text` over the line `shown` on a terminal that
// takes no escape sequences, `width` columns wide (0: not known), the cursor
// at the line's start: the text, spaces over what is left of `shown` short of
// the last column (where the cursor would wrap to the next row), and a
// carriage return back to the start.
std::string line_over_with_spaces(const std::string& text, const std::string& shown,
                                  std::size_t width);

// What the platform's stop keys do, and the status a tool stopped by Ctrl-C
// ends with, as tzxplay's help says them (whole lines).
extern const char* const stop_keys_help;
extern const char* const stopped_status_help;

// The keys, as the console shows them once before the counter.
inline constexpr const char* keys_help =
    "keys: space pause, n/right next, p/left back, 0/Home start, q quit";

// The platform's side of the console: standard error and input as a terminal
// (or a console) shows and reads them. One file per platform makes it.
class PlatformTerminal {
public:
    virtual ~PlatformTerminal() = default;
    // Whether standard error shows on a terminal, where the counter is one
    // line kept up to date.
    virtual bool error_is_terminal() = 0;
    // Whether the user's keys are read from standard input.
    virtual bool takes_keys() = 0;
    // The terminal's width in columns, or 0 when it gives none.
    virtual std::size_t width() = 0;
    // Writes `text` on standard error.
    virtual void put(const std::string& text) = 0;
    // Draws `text` over the line that the cursor stands at the start of,
    // whose text was `shown`, and leaves the cursor at the line's start.
    virtual void draw_line(const std::string& text, const std::string& shown) = 0;
    // A key pressed within `wait`, or none; DeckKey::suspend for Ctrl-Z
    // where the platform has it.
    virtual std::optional<DeckKey> key(std::chrono::milliseconds wait) = 0;
    // Whether the width may have changed since last asked.
    virtual bool resized() = 0;
    // Stops the process until it is continued, with the terminal as the user
    // had it meanwhile (as Ctrl-Z does).
    virtual void suspend() = 0;
};

// The terminal on standard error and input, as TerminalConsole describes it.
std::unique_ptr<PlatformTerminal> open_platform_terminal();

class TerminalConsole : public DeckConsole {
public:
    // `tool` begins the lines that report an under-run. With standard input a
    // terminal, takes its keys one by one without echo until destroyed. Ctrl-C
    // (and on POSIX the other signals that end the process) ends the counter's
    // line and gives the terminal back its settings first; on POSIX Ctrl-Z
    // comes to the deck as DeckKey::suspend.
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

    // `anew`: drawn even when its text is the one shown.
    void show(const CounterReading& reading, bool anew = false);
    void end_line();
    void show_stop_message();

    std::string tool_;
    std::unique_ptr<PlatformTerminal> terminal_;
    bool error_is_terminal_;
    bool help_shown_ = false;
    std::optional<CounterReading> reading_; // the counter shown, for a redraw
    std::string shown_;                     // its text on the terminal now
    std::chrono::steady_clock::time_point drawn_at_;  // when the counter was last drawn
    Line line_ = Line::none;
};

}  // namespace tape
