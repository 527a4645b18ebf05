// The command line of the tools on Windows: UTF-16 arguments, binary
// standard streams, UTF-8 on the console.
#include "cli_platform.h"
#include "windows_text.h"

#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

namespace tape::cli::platform {
namespace {

UINT previous_code_page = 0;

}  // namespace

std::vector<std::string> utf8_arguments(int, char**) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; words != nullptr && i < count; ++i) arguments.push_back(utf8_from_utf16(words[i]));
    ::LocalFree(words);
    return arguments;
}

void prepare_standard_streams() {
    // Text mode would turn each "\n" into "\r\n": in a WAV or TAP written to
    // standard output, and in messages that should read as they do on Linux.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // Unbuffered, the C runtime writes a console one byte at a time, and the
    // console cannot piece a character's UTF-8 together again: each stream
    // gets a buffer, which std::cerr still empties after every message.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    // A console shows the messages' UTF-8 as text only in its UTF-8 code
    // page; redirected, the bytes go as they are. The console outlives the
    // tool, so its code page is given back at the end.
    DWORD mode = 0;
    if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode)) {
        previous_code_page = ::GetConsoleOutputCP();
        if (previous_code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
            std::atexit([] { ::SetConsoleOutputCP(previous_code_page); });
    }
}

bool show_until_key_on_own_console(const std::string& text) {
    DWORD processes[2];
    DWORD mode = 0;
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (::GetConsoleProcessList(processes, 2) != 1 || !::GetConsoleMode(input, &mode) ||
        !::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode))
        return false;
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    // Keys pressed before the text was there do not count.
    ::FlushConsoleInputBuffer(input);
    INPUT_RECORD record;
    DWORD read = 0;
    while (::ReadConsoleInputW(input, &record, 1, &read) && read == 1)
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
    return true;
}

bool error_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace tape::cli::platform
