// Drives havrelin.exe as a person would, for the window tests under wine:
// starts it, finds its controls, types into the entry, clicks the buttons,
// reads the log, and says on standard output what it saw. Exits with 1 and
// the reason on standard error when the window does not do what it should.
//
// Usage: window_driver HAVRELIN_EXE WORK_FOLDER COMMAND [ARGUMENT...]
//   opens                 the title and the size inside the frame
//   phases TAPE           phases A, B and C on TAPE, one after the other; the log
//   no-file               each phase button with no file chosen: the warning box alone
//   about                 two About dialogs, closed one after the other
//   browse-cancel         the file dialog's filters, then cancelled: the entry as typed
//   watch TAPE            phase A, then phase B watched: the log's line counts as they come
//   close-mid-phase TAPE  phase A, then the window closed while phase B runs: how long
//                         it took to go, and how many tape tools were left running
//   pose TAPE SECONDS     phases A, B and C, then the window left open for a screenshot
// The program starts in WORK_FOLDER.
#include "control_ids.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace controls = havrelin::controls;
using namespace std::chrono_literals;

// A check that failed; thrown, so that the window under test is closed on the
// way out and no process of it keeps the caller waiting.
struct Failure {
    std::string why;
};

[[noreturn]] void fail(const std::string& why) { throw Failure{why}; }

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string converted(std::size_t(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), converted.data(), size, nullptr, nullptr);
    return converted;
}

std::wstring text_of(HWND window) {
    // Asked with a time limit: the window answers while a phase waits for a tool.
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 10000, &length))
        fail("the window does not answer");
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()), SMTO_NORMAL,
                          10000, &copied);
    text.resize(copied);
    return text;
}

std::vector<std::wstring> lines_of(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

struct Found {
    DWORD process;
    std::wstring title;
    std::vector<HWND> windows;
};

// The visible top-level windows of `process` with the title.
std::vector<HWND> windows_titled(DWORD process, const std::wstring& title) {
    Found found{process, title, {}};
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* wanted = reinterpret_cast<Found*>(context);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner != wanted->process || !::IsWindowVisible(window)) return TRUE;
            wchar_t its_title[256] = {};
            ::GetWindowTextW(window, its_title, 256);
            if (wanted->title == its_title) wanted->windows.push_back(window);
            return TRUE;
        },
        LPARAM(&found));
    return found.windows;
}

template <class Condition> bool wait_until(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class Havrelin {
public:
    Havrelin(const std::wstring& program, const std::wstring& folder) {
        std::wstring command = L"\"" + program + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              folder.c_str(), &startup, &process_))
            fail("cannot start havrelin.exe");
        ::CloseHandle(process_.hThread);
        if (!wait_until([&] { return !windows_titled(process_.dwProcessId, title).empty(); }, 30s)) {
            ::TerminateProcess(process_.hProcess, 1);
            ::CloseHandle(process_.hProcess);
            fail("no window titled \"Havrelin V13 - by Brenmoor\" appeared");
        }
        main = windows_titled(process_.dwProcessId, title).front();
    }
    ~Havrelin() {
        if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            ::PostMessageW(main, WM_CLOSE, 0, 0);
            if (::WaitForSingleObject(process_.hProcess, 20000) != WAIT_OBJECT_0)
                ::TerminateProcess(process_.hProcess, 1);
        }
        ::CloseHandle(process_.hProcess);
    }

    static constexpr const wchar_t* title = L"Havrelin V13 - by Brenmoor";
    HWND main = nullptr;

    DWORD id() const { return process_.dwProcessId; }
    HANDLE process() const { return process_.hProcess; }
    HWND control(int id) const {
        const HWND found = ::GetDlgItem(main, id);
        if (!found) fail("no control " + std::to_string(id));
        return found;
    }

    // Types `text` into the entry after clearing it, a character at a time.
    void type_into_entry(const std::wstring& text) const {
        const HWND entry = control(controls::file_entry);
        ::SendMessageW(entry, EM_SETSEL, 0, -1);
        ::SendMessageW(entry, WM_CHAR, VK_BACK, 0);
        for (const wchar_t c : text) ::SendMessageW(entry, WM_CHAR, c, 0);
        if (text_of(entry) != text) fail("the entry holds \"" + utf8(text_of(entry)) + "\" after typing");
    }

    void click(int id) const { ::PostMessageW(control(id), BM_CLICK, 0, 0); }

    std::vector<std::wstring> log() const { return lines_of(text_of(control(controls::log_area))); }

    // Clicks a phase button and waits for the phase's banner or error line.
    std::vector<std::wstring> run_phase(int button, wchar_t letter) const {
        const std::size_t before = log().size();
        click(button);
        const std::wstring banner = std::wstring(L"COMPLETATO: FASE ") + letter + L" TERMINATA!";
        std::vector<std::wstring> lines;
        const bool ended = wait_until(
            [&] {
                lines = log();
                for (std::size_t i = before; i < lines.size(); ++i) {
                    if (lines[i] == banner && i + 1 < lines.size()) return true;  // its closing rule too
                    if (lines[i].starts_with(L"ERRORE")) return true;
                }
                return false;
            },
            300s);
        if (!ended) fail(std::string("phase ") + char(letter) + " did not end");
        return lines;
    }

private:
    PROCESS_INFORMATION process_{};
};

void print_log(const std::vector<std::wstring>& lines) {
    for (const std::wstring& line : lines) std::printf("%s\n", utf8(line).c_str());
}

void opens(const Havrelin& window) {
    RECT client{};
    ::GetClientRect(window.main, &client);
    std::printf("title %s\nsize %ldx%ld\n", utf8(text_of(window.main)).c_str(), client.right, client.bottom);
}

void phases(const Havrelin& window, const std::wstring& tape) {
    window.type_into_entry(tape);
    std::vector<std::wstring> lines;
    const std::pair<int, wchar_t> steps[] = {
        {controls::split_button, L'A'}, {controls::wav_button, L'B'}, {controls::tap_button, L'C'}};
    for (const auto& [button, letter] : steps) lines = window.run_phase(button, letter);
    print_log(lines);
}

// The warning box's message: the text of its static control that is not its icon.
std::wstring box_message(HWND box) {
    std::wstring message;
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t type[32] = {};
        ::GetClassNameW(child, type, 32);
        const std::wstring text = text_of(child);
        if (std::wstring(type) == L"Static" && !text.empty()) message = text;
    }
    return message;
}

void no_file(const Havrelin& window) {
    window.type_into_entry(L"");
    for (const int button : {controls::split_button, controls::wav_button, controls::tap_button}) {
        window.click(button);
        std::vector<HWND> boxes;
        if (!wait_until([&] { return !(boxes = windows_titled(window.id(), L"Attenzione")).empty(); }, 20s))
            fail("no warning box titled \"Attenzione\"");
        std::printf("box %s: %s\n", utf8(text_of(boxes.front())).c_str(),
                    utf8(box_message(boxes.front())).c_str());
        ::PostMessageW(boxes.front(), WM_COMMAND, IDOK, 0);
        if (!wait_until([&] { return windows_titled(window.id(), L"Attenzione").empty(); }, 20s))
            fail("the warning box did not close");
    }
    std::printf("log lines %zu\n", window.log().size());
}

void about(const Havrelin& window) {
    const auto dialogs = [&] { return windows_titled(window.id(), L"Informazioni"); };
    window.click(controls::about_button);
    if (!wait_until([&] { return dialogs().size() == 1; }, 20s)) fail("no About dialog");
    window.click(controls::about_button);
    if (!wait_until([&] { return dialogs().size() == 2; }, 20s)) fail("no second About dialog");
    std::printf("open %zu\n", dialogs().size());
    const std::vector<HWND> both = dialogs();
    const HWND first = both[0], second = both[1];
    RECT client{};
    ::GetClientRect(first, &client);
    std::printf("size %ldx%ld\n", client.right, client.bottom);
    std::printf("link %s\n", utf8(text_of(::GetDlgItem(first, controls::about_link))).c_str());
    ::PostMessageW(::GetDlgItem(first, controls::about_close), BM_CLICK, 0, 0);
    if (!wait_until([&] { return dialogs().size() == 1; }, 20s)) fail("Chiudi did not close its dialog");
    if (dialogs().front() != second) fail("Chiudi closed the other dialog");
    std::printf("after Chiudi %zu\n", dialogs().size());
    // The main window still takes its input meanwhile.
    window.type_into_entry(L"still here");
    ::PostMessageW(second, WM_CLOSE, 0, 0);
    if (!wait_until([&] { return dialogs().empty(); }, 20s)) fail("the frame did not close the dialog");
    std::printf("after the frame %zu\n", dialogs().size());
}

// The visible top-level windows of `process` of the dialog class.
std::vector<HWND> dialogs_of(DWORD process) {
    std::pair<DWORD, std::vector<HWND>> found{process, {}};
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* wanted = reinterpret_cast<std::pair<DWORD, std::vector<HWND>>*>(context);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t type[32] = {};
            ::GetClassNameW(window, type, 32);
            if (owner == wanted->first && ::IsWindowVisible(window) && std::wstring(type) == L"#32770")
                wanted->second.push_back(window);
            return TRUE;
        },
        LPARAM(&found));
    return found.second;
}

void browse_cancel(const Havrelin& window) {
    const std::wstring typed = L"C:\\nastri\\typed é.tzx";
    window.type_into_entry(typed);
    window.click(controls::browse_button);
    std::vector<HWND> dialogs;
    if (!wait_until([&] { return !(dialogs = dialogs_of(window.id())).empty(); }, 30s))
        fail("no file dialog");
    // Its filter list: every combo box's items that name a pattern.
    for (HWND child = ::GetWindow(dialogs.front(), GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t type[32] = {};
        ::GetClassNameW(child, type, 32);
        if (std::wstring(type) != L"ComboBox") continue;
        const LRESULT count = ::SendMessageW(child, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            std::wstring item(std::size_t(::SendMessageW(child, CB_GETLBTEXTLEN, WPARAM(i), 0)) + 1, L'\0');
            item.resize(std::size_t(::SendMessageW(child, CB_GETLBTEXT, WPARAM(i), LPARAM(item.data()))));
            if (item.find(L"files") != std::wstring::npos || item.find(L"*") != std::wstring::npos)
                std::printf("filter %s\n", utf8(item).c_str());
        }
    }
    ::PostMessageW(dialogs.front(), WM_COMMAND, IDCANCEL, 0);
    if (!wait_until([&] { return dialogs_of(window.id()).empty(); }, 30s)) fail("the file dialog did not close");
    std::printf("entry %s\n", utf8(text_of(window.control(controls::file_entry))).c_str());
}

void watch(const Havrelin& window, const std::wstring& tape) {
    window.type_into_entry(tape);
    window.run_phase(controls::split_button, L'A');
    const std::size_t before = window.log().size();
    window.click(controls::wav_button);
    std::vector<std::size_t> seen;
    const std::wstring banner = L"COMPLETATO: FASE B TERMINATA!";
    const bool ended = wait_until(
        [&] {
            const std::vector<std::wstring> lines = window.log();
            const std::size_t count = lines.size() - before;
            if (seen.empty() || seen.back() != count) seen.push_back(count);
            return std::find(lines.begin() + std::ptrdiff_t(before), lines.end(), banner) != lines.end();
        },
        300s);
    if (!ended) fail("phase B did not end");
    std::printf("counts");
    for (const std::size_t count : seen) std::printf(" %zu", count);
    std::printf("\n");
}

// How many processes of the three tape tools are running.
int tools_running() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        std::wstring name = entry.szExeFile;
        for (wchar_t& c : name) c = wchar_t(std::towlower(c));
        if (name == L"tzxsplit.exe" || name == L"tzxplay.exe" || name == L"tzxtap.exe") ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

void close_mid_phase(const Havrelin& window, const std::wstring& tape) {
    window.type_into_entry(tape);
    window.run_phase(controls::split_button, L'A');
    window.click(controls::wav_button);
    // The log answers only while the phase waits for a tool.
    if (!wait_until([&] {
            const auto lines = window.log();
            return std::find(lines.begin(), lines.end(), L">>> FASE B: GENERAZIONE WAV...") != lines.end();
        }, 60s))
        fail("phase B did not start");
    const auto asked = std::chrono::steady_clock::now();
    ::PostMessageW(window.main, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(window.process(), 30000) != WAIT_OBJECT_0)
        fail("the window did not go within 30 s of its close");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    std::printf("closed after %lld ms\ntools left %d\n", static_cast<long long>(took.count()), tools_running());
}

}  // namespace

int drive(int argc, wchar_t* argv[]) {
    if (argc < 4) fail("usage: window_driver HAVRELIN_EXE WORK_FOLDER COMMAND [ARGUMENT...]");
    const std::wstring command = argv[3];
    const Havrelin window(argv[1], argv[2]);
    if (command == L"opens") {
        opens(window);
    } else if (command == L"phases" && argc == 5) {
        phases(window, argv[4]);
    } else if (command == L"no-file") {
        no_file(window);
    } else if (command == L"about") {
        about(window);
    } else if (command == L"browse-cancel") {
        browse_cancel(window);
    } else if (command == L"watch" && argc == 5) {
        watch(window, argv[4]);
    } else if (command == L"close-mid-phase" && argc == 5) {
        close_mid_phase(window, argv[4]);
    } else if (command == L"pose" && argc == 6) {
        phases(window, argv[4]);
        std::fflush(stdout);
        ::Sleep(DWORD(std::wcstoul(argv[5], nullptr, 10) * 1000));
    } else {
        fail("unknown command " + utf8(command));
    }
    return 0;
}

int wmain(int argc, wchar_t* argv[]) {
    try {
        return drive(argc, argv);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "window_driver: %s\n", failure.why.c_str());
        return 1;
    }
}
