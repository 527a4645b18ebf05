// The console's terminal on Windows: keys through the console's input records,
// the counter written through the console API and cleared with spaces (a
// console need not take escape sequences), Ctrl-C through a control handler.
#include "console.h"
#include "windows_text.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <thread>

namespace tape {

const char* const stop_keys_help = "Ctrl-C stops at once.\n";
const char* const stopped_status_help =
    "tzxplay ends with the status of Ctrl-C (0xC000013A).\n";

namespace {

// What the control handler needs, on the thread the system runs it on.
std::atomic<bool> line_open{false};
std::atomic<bool> keys_taken{false};
HANDLE input = INVALID_HANDLE_VALUE;
DWORD input_mode_before = 0;

void give_console_back() {
    if (keys_taken.exchange(false)) ::SetConsoleMode(input, input_mode_before);
}

// Writes `text` (UTF-8) on standard error: as UTF-16 to a console, as it is
// to a file or a pipe.
void write_error(const std::string& text) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0, written = 0;
    if (::GetConsoleMode(error, &mode)) {
        const std::wstring wide = tape::utf16_from_utf8(text);
        ::WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        ::WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

// Ctrl-C, Ctrl-Break, the console closed: the counter's line ended and the
// console's input as it was, then the system's own handler ends the process.
BOOL WINAPI leave_console(DWORD) {
    give_console_back();
    if (line_open.exchange(false)) write_error("\n");
    return FALSE;
}

class WindowsConsole : public PlatformTerminal {
public:
    WindowsConsole() {
        DWORD mode = 0;
        error_is_terminal_ = ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
        ::SetConsoleCtrlHandler(leave_console, TRUE);
        input = ::GetStdHandle(STD_INPUT_HANDLE);
        if (!::GetConsoleMode(input, &input_mode_before)) return;  // a pipe or a file
        // Keys one by one, not echoed, the arrows and Home as virtual keys
        // rather than escape sequences; Ctrl-C still comes as a control event.
        const DWORD taking_keys =
            (input_mode_before & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                     ENABLE_VIRTUAL_TERMINAL_INPUT)) |
            ENABLE_PROCESSED_INPUT;
        if (!::SetConsoleMode(input, taking_keys)) return;
        keys_taken = true;
        takes_keys_ = true;
    }

    ~WindowsConsole() override {
        give_console_back();
        ::SetConsoleCtrlHandler(leave_console, FALSE);
    }
    WindowsConsole(const WindowsConsole&) = delete;
    WindowsConsole& operator=(const WindowsConsole&) = delete;

    bool error_is_terminal() override { return error_is_terminal_; }
    bool takes_keys() override { return takes_keys_; }

    std::size_t width() override {
        width_ = current_width();
        return width_;
    }

    void put(const std::string& text) override {
        write_error(text);
        if (!text.empty()) line_open = text.back() != '\n';
    }

    // A console may take no escape sequences (wine's prints them as text).
    void draw_line(const std::string& text, const std::string& shown) override {
        put(line_over_with_spaces(text, shown, width_));
    }

    std::optional<DeckKey> key(std::chrono::milliseconds wait) override {
        if (!takes_keys_) {
            std::this_thread::sleep_for(wait);
            return std::nullopt;
        }
        if (pending_.empty() &&
            ::WaitForSingleObject(input, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0)
            read_keys();
        if (pending_.empty()) return std::nullopt;
        const DeckKey key = pending_.front();
        pending_.pop_front();
        return key;
    }

    bool resized() override { return current_width() != width_; }

    void suspend() override {}  // never asked for: Windows has no Ctrl-Z for a process

private:
    std::size_t current_width() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }

    // The input records waiting, their key presses taken as the deck's keys.
    void read_keys() {
        INPUT_RECORD records[32];
        DWORD count = 0;
        if (!::ReadConsoleInputW(input, records, 32, &count)) return;
        for (DWORD i = 0; i < count; ++i) {
            const INPUT_RECORD& record = records[i];
            if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
            const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
            std::optional<DeckKey> taken;
            switch (key.wVirtualKeyCode) {
            case VK_RIGHT: taken = DeckKey::next; break;
            case VK_LEFT: taken = DeckKey::back; break;
            case VK_HOME: taken = DeckKey::tape_start; break;
            default:
                if (key.uChar.UnicodeChar > 0 && key.uChar.UnicodeChar < 128)
                    taken = key_for_character(static_cast<char>(key.uChar.UnicodeChar));
            }
            if (taken) pending_.push_back(*taken);
        }
    }

    bool error_is_terminal_ = false;
    bool takes_keys_ = false;
    std::size_t width_ = 0;  // as last given to the counter
    std::deque<DeckKey> pending_;
};

}  // namespace

std::unique_ptr<PlatformTerminal> open_platform_terminal() {
    return std::make_unique<WindowsConsole>();
}

}  // namespace tape
