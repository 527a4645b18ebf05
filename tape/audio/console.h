// The deck's console on standard error and standard input: a counter line
// kept up to date on a terminal, one line per block otherwise, and Enter to
// go on after a stop.
#pragma once

#include "deck.h"

#include <string>

namespace tape {

class TerminalConsole : public DeckConsole {
public:
    // `tool` begins the lines that report an under-run. Installs handlers for
    // the signals that end the process (Ctrl-C among them), which end the
    // counter's line before the process ends by the same signal.
    explicit TerminalConsole(std::string tool);

    void block_heard(const CounterReading& reading) override;
    void time_heard(const CounterReading& reading) override;
    void under_run(const CounterReading& reading) override;
    bool waits_at_stops() override;
    void wait_at_stop(const CounterReading& reading) override;
    void end(const CounterReading& reading) override;

private:
    void update(const std::string& text);
    void put(const std::string& text);

    std::string tool_;
    bool error_is_terminal_;
    bool input_is_terminal_;
    std::string shown_;  // the counter line on the terminal now, empty when none
};

}  // namespace tape
