// The main window on the Windows API: its controls laid out by hand in text
// units of their fonts, owner-drawn phase buttons in their colours, and the
// phases run on the pipeline with input shut out.
#include "havrelin_v13.h"

#include "about_dialog.h"
#include "control_ids.h"
#include "phases.h"
#include "window_texts.h"
#include "windows_text.h"

#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <exception>

namespace {

namespace controls = havrelin::controls;

constexpr wchar_t window_class[] = L"HavrelinV13";
constexpr int window_width = 850, window_height = 700;

// Narrow strings are UTF-8 throughout, those of the pipeline included; they become UTF-16 only at
// the calls to Windows.
std::wstring wide(const std::string& text) { return tape::utf16_from_utf8(text); }

// The extra character is room for the null that GetWindowTextW writes. The reported length can
// exceed the real one, so the string is cut to the count actually copied, which is 0 for an empty
// window.
std::wstring window_text(HWND window) {
    std::wstring text(std::size_t(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(std::size_t(::GetWindowTextW(window, text.data(), int(text.size()))));
    return text;
}

// `pitch` says what to take where the face is missing: the system's monospace
// font for Consolas (FIXED_PITCH | FF_MODERN), its sans-serif one for Arial.
HFONT make_font(const wchar_t* face, int points, bool bold, BYTE pitch) {
    const HDC screen = ::GetDC(nullptr);
    // Negative for the height of the characters without the cell's inner leading: 10 points at 96
    // dots per inch give -13.
    const int height = -::MulDiv(points, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    ::ReleaseDC(nullptr, screen);
    return ::CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                         pitch, face);
}

// The system's font for dialogs and controls, at 9 points at least (older
// systems give 8, which draws the buttons smaller than the Linux window's).
HFONT message_font() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    const HDC screen = ::GetDC(nullptr);
    const LONG nine_points = -::MulDiv(9, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    ::ReleaseDC(nullptr, screen);
    // Heights are negative here, so the greater one is the smaller font: at 96 dots per inch 8
    // points are -11 and 9 points -12, and -11 is replaced by -12. A height of zero, left when the
    // metrics could not be read, is replaced as well.
    if (metrics.lfMessageFont.lfHeight > nine_points) metrics.lfMessageFont.lfHeight = nine_points;
    return ::CreateFontIndirectW(&metrics.lfMessageFont);
}

// Text units: a character is the width of "0" in the font, a line its line spacing.
struct TextUnits {
    int character;
    int line;
};
// Measures on the screen's context, with the old font put back before the context is released.
// lay_out multiplies these units into the sizes of the entry, the phase buttons and the log panel.
TextUnits text_units(HFONT font) {
    const HDC screen = ::GetDC(nullptr);
    const HGDIOBJ old = ::SelectObject(screen, font);
    SIZE zero{};
    ::GetTextExtentPoint32W(screen, L"0", 1, &zero);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(screen, &metrics);
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    return {int(zero.cx), int(metrics.tmHeight + metrics.tmExternalLeading)};
}

// The size of the text as a single line; lay_out uses its width for the buttons that fit their
// captions.
SIZE text_size(HFONT font, const std::wstring& text) {
    const HDC screen = ::GetDC(nullptr);
    const HGDIOBJ old = ::SelectObject(screen, font);
    SIZE size{};
    ::GetTextExtentPoint32W(screen, text.c_str(), int(text.size()), &size);
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    return size;
}

struct ButtonLook {
    COLORREF background;
    COLORREF text;
};
// The same colours as in the Qt window's style sheets, so a change belongs in both. The default
// serves the About button, the other owner-drawn one.
ButtonLook look_of(int id) {
    switch (id) {
    case controls::split_button: return {RGB(0xbb, 0xde, 0xfb), RGB(0, 0, 0)};
    case controls::wav_button: return {RGB(0xff, 0xf9, 0xc4), RGB(0, 0, 0)};
    case controls::tap_button: return {RGB(0x2e, 0x7d, 0x32), RGB(0xff, 0xff, 0xff)};
    default: return {RGB(0xf0, 0xf0, 0xf0), RGB(0, 0, 0)};
    }
}

// Applied to messages taken from the queue in keep_going; one sent straight to a window does not
// pass through here. Mouse messages of the title bar and frame are not in these ranges, so the
// window can still be moved or closed during a phase.
bool is_input(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_DROPFILES ||
           message == WM_MOUSEWHEEL || message == WM_CONTEXTMENU;
}

// The one local tape image (.tzx, .tap, .pzx or .csw, in any letter case)
// that a drop carries; empty for any other drop.
std::wstring dropped_tape(HDROP drop) {
    // The index 0xFFFFFFFF asks for the number of files, so a drop of two tapes is refused as a
    // whole.
    if (::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) != 1) return {};
    // The length returned leaves out the terminating null, for which one more character is needed;
    // the next line cuts it off again.
    std::wstring path(std::size_t(::DragQueryFileW(drop, 0, nullptr, 0)) + 1, L'\0');
    path.resize(::DragQueryFileW(drop, 0, path.data(), UINT(path.size())));
    const std::size_t dot = path.rfind(L'.');
    // A dot with a separator after it belongs to a folder: in C:\v1.2\game the last dot is
    // followed by \game, so the file has no suffix and is refused.
    if (dot == std::wstring::npos || path.find_first_of(L"\\/", dot) != std::wstring::npos) return {};
    std::wstring suffix = path.substr(dot + 1);
    for (wchar_t& c : suffix) c = wchar_t(std::towlower(c));
    static const std::array<std::wstring, 4> tape_suffixes{L"tzx", L"tap", L"pzx", L"csw"};
    if (std::find(tape_suffixes.begin(), tape_suffixes.end(), suffix) == tape_suffixes.end()) return {};
    // A folder named like a tape is refused. A path whose attributes cannot be read passes, and is
    // left for the phase to deal with.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return path;
}

// Lines of the log panel wrap at its edge at any character, a long path
// included, as the Linux panel's do: every place is a place to break.
int CALLBACK break_anywhere(LPWSTR, int current, int, int code) {
    // No character counts as a delimiter, and a request for a break to the left or right is
    // answered with the very position asked about.
    return code == WB_ISDELIMITER ? FALSE : current;
}

LRESULT CALLBACK root_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null until the constructor has stored the object, and again once the destructor has cleared
    // it. Messages then get the default treatment, but WM_DESTROY must still end the message loop.
    auto* face = reinterpret_cast<HavrelinV13*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (face) return face->handle(message, wparam, lparam);
    if (message == WM_DESTROY) ::PostQuitMessage(0);
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// Creates the window hidden and without its controls: a HavrelinV13 has to be built on it and the
// window shown afterwards. Returns null when creation fails.
HWND HavrelinV13::create_root_window(HINSTANCE instance) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = root_procedure;
    type.hInstance = instance;
    type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    type.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    type.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    type.lpszClassName = window_class;
    ::RegisterClassExW(&type);
    // 850 x 700 of room inside the frame, as the Linux window has.
    RECT frame{0, 0, window_width, window_height};
    // WS_CLIPCHILDREN keeps the background from being painted over the controls, which would
    // flicker on a resize.
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    ::AdjustWindowRectEx(&frame, style, FALSE, WS_EX_ACCEPTFILES);
    return ::CreateWindowExW(WS_EX_ACCEPTFILES, window_class, wide(window_texts::title).c_str(), style,
                             CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                             frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
}

// The object is stored in the window first, so that messages sent while the controls are being
// created reach handle. Fonts and brush come before create_widgets, which gives the fonts to the
// controls.
HavrelinV13::HavrelinV13(HWND window) : root(window) {
    ::SetWindowLongPtrW(root, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ui_font = message_font();
    label_font = make_font(L"Arial", 10, true, VARIABLE_PITCH | FF_SWISS);
    log_font = make_font(L"Consolas", 10, false, FIXED_PITCH | FF_MODERN);
    log_background = ::CreateSolidBrush(RGB(0x12, 0x12, 0x12));
    create_widgets();
    ::DragAcceptFiles(root, TRUE);
}

HavrelinV13::~HavrelinV13() {
    // The window may outlive this object or be gone already. If it is still there, the pointer is
    // cleared so that root_procedure does not call into a destroyed object.
    if (::IsWindow(root)) ::SetWindowLongPtrW(root, GWLP_USERDATA, 0);
    for (HGDIOBJ object : {HGDIOBJ(ui_font), HGDIOBJ(label_font), HGDIOBJ(log_font),
                           HGDIOBJ(log_background)})
        ::DeleteObject(object);
}

void HavrelinV13::create_widgets() {
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(root, GWLP_HINSTANCE));
    // Controls start with no size at the origin, and lay_out places them. For a child window the
    // menu argument carries the identifier that comes back in WM_COMMAND and WM_DRAWITEM.
    const auto make = [&](const wchar_t* type, const char* text, DWORD style, int id, HFONT font,
                          DWORD extended = 0) {
        const HWND control = ::CreateWindowExW(extended, type, wide(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                                               0, 0, 0, 0, root,
                                               reinterpret_cast<HMENU>(INT_PTR(id)), instance, nullptr);
        ::SendMessageW(control, WM_SETFONT, WPARAM(font), FALSE);
        return control;
    };
    // Owner-drawn buttons have no look of their own: each paint arrives as WM_DRAWITEM and goes to
    // draw_button. The browse button is a standard one that the system draws.
    about = make(L"BUTTON", window_texts::about_button, BS_OWNERDRAW | WS_TABSTOP, controls::about_button, ui_font);
    select_label = make(L"STATIC", window_texts::select_label, SS_CENTER, controls::select_label, label_font);
    file_entry = make(L"EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, controls::file_entry, ui_font,
                      WS_EX_CLIENTEDGE);
    browse = make(L"BUTTON", window_texts::browse_button, BS_PUSHBUTTON | WS_TABSTOP, controls::browse_button, ui_font);
    actions_label = make(L"STATIC", window_texts::actions_label, SS_CENTER, controls::actions_label, label_font);
    split = make(L"BUTTON", window_texts::split_button, BS_OWNERDRAW | WS_TABSTOP, controls::split_button, ui_font);
    wav = make(L"BUTTON", window_texts::wav_button, BS_OWNERDRAW | WS_TABSTOP, controls::wav_button, ui_font);
    tap = make(L"BUTTON", window_texts::tap_button, BS_OWNERDRAW | WS_TABSTOP,
               controls::tap_button, ui_font);
    // Without ES_AUTOHSCROLL the panel wraps its lines. It is not read-only, so it asks for its
    // colours through WM_CTLCOLOREDIT; a read-only edit would ask through WM_CTLCOLORSTATIC and
    // get the grey of the labels.
    log_area = make(L"EDIT", "", ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL | WS_VSCROLL | WS_TABSTOP,
                    controls::log_area, log_font, WS_EX_CLIENTEDGE);
    // The panel grows for the life of the window: no limit but memory's.
    ::SendMessageW(log_area, EM_SETLIMITTEXT, 0, 0);
    ::SendMessageW(log_area, EM_SETWORDBREAKPROC, 0, LPARAM(break_anywhere));
    // Needed once the handles exist; later changes of size come through WM_SIZE.
    lay_out();
}

// The Linux window's layout, in the same text units: the About button in the
// top-right corner, the two labels and the file row, the button grid centred
// at its natural size, and the log panel taking all the room left.
void HavrelinV13::lay_out() {
    RECT client{};
    ::GetClientRect(root, &client);
    const int width = client.right;
    const TextUnits ui = text_units(ui_font);
    const TextUnits log_units = text_units(log_font);
    const int label_height = text_units(label_font).line;
    const int button_height = ui.line + 10;
    const auto place = [](HWND control, int x, int y, int w, int h) {
        ::SetWindowPos(control, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    };

    // The button is placed from the right edge: a caption 30 wide gives a button of 52, which in a
    // window of 850 starts at 850 - 10 - 52 = 788.
    const int about_width = text_size(ui_font, wide(window_texts::about_button)).cx + 22;
    place(about, width - 10 - about_width, 5, about_width, button_height);
    // From here on y is the top of the next row, and each gap is added to it, so a new row moves
    // everything below it.
    int y = 5 + button_height + 5;

    y += 5;
    place(select_label, 0, y, width, label_height);
    y += label_height + 5;

    // With characters 7 wide the entry is 70 * 7 + 8 = 498, and the browse button starts at 25 +
    // 498 + 5 = 528.
    const int entry_width = 70 * ui.character + 8;
    place(file_entry, 25, y, entry_width, button_height);
    const int browse_width = text_size(ui_font, wide(window_texts::browse_button)).cx + 56;
    place(browse, 25 + entry_width + 5, y, browse_width, button_height);
    y += button_height;

    y += 10;
    place(actions_label, 0, y, width, label_height);
    y += label_height + 10;

    const int phase_height = 2 * ui.line + 8;
    const int half_width = 35 * ui.character + 12;
    const int whole_width = 72 * ui.character + 12;
    // The wider row sets the width of the grid. With characters 7 wide the upper pair takes 2 *
    // 257 + 10 = 524 and the lower button 516; from 12 on the lower one is wider, 876 against 874.
    const int grid_width = std::max(2 * half_width + 10, whole_width);
    // In a window of 850 a grid of 524 starts at 163 + 5 = 168. In one narrower than the grid the
    // left edge stays at 5 and the buttons run off to the right.
    const int grid_left = std::max(0, (width - grid_width) / 2) + 5;
    y += 5;
    place(split, grid_left + (grid_width - (2 * half_width + 10)) / 2, y, half_width, phase_height);
    place(wav, grid_left + (grid_width - (2 * half_width + 10)) / 2 + half_width + 10, y, half_width,
          phase_height);
    y += phase_height + 20;
    place(tap, grid_left + (grid_width - whole_width) / 2, y, whole_width, phase_height);
    y += phase_height + 15;

    const int log_top = y + 10;
    const int least_log_height = 18 * log_units.line + 8;
    // In a low window the panel keeps its 18 lines and reaches below the bottom edge rather than
    // shrinking. With its top at 300 in a height of 700 it gets 700 - 10 - 300 = 390.
    const int log_height = std::max(least_log_height, int(client.bottom) - 10 - log_top);
    // The width is held at zero or more, as the client area can be narrower than the margins, for
    // instance when minimised.
    place(log_area, 10, log_top, std::max(0, width - 20), log_height);
}

// The entry's text is the one place where the selection is kept, so typing, browsing and dropping
// all take effect by changing it.
std::string HavrelinV13::selected_file() const { return tape::utf8_from_utf16(window_text(file_entry).c_str()); }

void HavrelinV13::browse_file() {
    // Receives the picked path. It starts with a null, so the dialog opens with no file name
    // filled in.
    std::wstring picked(32768, L'\0');
    // Start where the tape in the entry lies, when that folder is there.
    std::wstring start_folder = window_text(file_entry);
    const std::size_t last = start_folder.find_last_of(L"\\/");
    // Text without a separator gives an empty folder; the dialog then gets no start folder and the
    // system chooses one.
    start_folder = last == std::wstring::npos ? std::wstring() : start_folder.substr(0, last);
    const DWORD attributes = ::GetFileAttributesW(start_folder.c_str());
    const bool start_there = !start_folder.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
                             (attributes & FILE_ATTRIBUTE_DIRECTORY);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = root;
    // Pairs of a description and a pattern, ended by two nulls: the second is the literal's own
    // terminator.
    dialog.lpstrFilter = L"TZX files\0*.tzx\0";
    dialog.lpstrFile = picked.data();
    dialog.nMaxFile = DWORD(picked.size());
    dialog.lpstrInitialDir = start_there ? start_folder.c_str() : nullptr;
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!::GetOpenFileNameW(&dialog)) return;  // cancelled: the entry stays as it was
    picked.resize(picked.find(L'\0'));
    ::SetWindowTextW(file_entry, picked.c_str());
}

void HavrelinV13::show_about() { create_about_dialog(root); }

void HavrelinV13::log(const std::string& text) {
    std::wstring lines;
    // An edit control breaks lines at a carriage return and line feed pair, so each line feed
    // becomes one: "a\nb" is added as two lines, each with its own ending.
    for (const wchar_t c : wide(text) + L"\n") lines += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
    // An empty selection at the end turns the replacement into an append, whatever was selected
    // before. The FALSE keeps the added text out of the undo buffer.
    const LRESULT end = ::SendMessageW(log_area, WM_GETTEXTLENGTH, 0, 0);
    ::SendMessageW(log_area, EM_SETSEL, WPARAM(end), LPARAM(end));
    ::SendMessageW(log_area, EM_REPLACESEL, FALSE, LPARAM(lines.c_str()));
    ::SendMessageW(log_area, EM_SCROLLCARET, 0, 0);
    // The phase keeps the message loop busy: paint this line now.
    ::UpdateWindow(log_area);
}

// An empty entry is what gets the warning; whether the file exists is not checked here.
std::optional<havrelin::WorkingFolders> HavrelinV13::get_dirs() {
    const std::string input = selected_file();
    if (input.empty()) {
        ::MessageBoxW(root, wide(window_texts::no_file_warning).c_str(), wide(window_texts::warning_title).c_str(),
                      MB_OK | MB_ICONWARNING);
        return std::nullopt;
    }
    return havrelin::working_folders_for(input);
}

// Handles what is in the queue and returns without waiting for more. The pipeline calls it through
// the host while a phase runs, and the end of run_phase calls it once more.
void HavrelinV13::keep_going() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Taking the quit message here removes it from the queue, so the main loop would not see
        // it. It is kept as a request to close, and destroying the window at the end of the phase
        // posts a new one.
        if (message.message == WM_QUIT) {
            close_requested = true;
            continue;
        }
        if (is_input(message.message)) continue;  // nothing clicked or typed counts meanwhile
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

template <class Phase> void HavrelinV13::run_phase(const Phase& phase) {
    phase_running = true;
    const HCURSOR old_cursor = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    // A destructor does the ending, so that the flag, the cursor and a postponed close are also
    // dealt with when the phase throws; the exception then goes on to run_action.
    struct EndOfPhase {
        HavrelinV13* window;
        HCURSOR cursor;
        ~EndOfPhase() {
            // Input that arrived during the phase is dropped here, not replayed.
            window->keep_going();
            // Cleared after that last pass over the queue: a close that arrives in it is still
            // postponed to the end of this destructor.
            window->phase_running = false;
            ::SetCursor(cursor);
            // Comes last because it takes the controls with it, and the log panel is needed for as
            // long as the phase runs.
            if (window->close_requested) ::DestroyWindow(window->root);
        }
    } end_of_phase{this, old_cursor};
    // The host gives the phase its log, the function to call while it waits for a tool, and the
    // question whether to stop. It refers to this object and lives until the phase returns.
    const havrelin::PhaseHost host{[this](const std::string& text) { log(text); },
                                   {[this] { keep_going(); }, [this] { return close_requested; }}};
    phase(host);
}

// Each phase starts running only after get_dirs, whose warning box must
// still take its click.
void HavrelinV13::action_split() {
    const auto folders = get_dirs();
    if (!folders) return;
    // This phase is given the tape's path as well as the folders; the other two get the folders
    // alone.
    const std::string input = selected_file();
    run_phase([&](const havrelin::PhaseHost& host) { havrelin::split_phase(*folders, input, host); });
}

// Nothing here checks that phase A has run. The folders follow from the entry's text at the time
// of the click, so picking another tape between phases changes them.
void HavrelinV13::action_wav() {
    const auto folders = get_dirs();
    if (!folders) return;
    run_phase([&](const havrelin::PhaseHost& host) { havrelin::wav_phase(*folders, host); });
}

// As in action_wav, an empty entry ends the action after the warning, before input is shut out.
void HavrelinV13::action_tap_fixed() {
    const auto folders = get_dirs();
    if (!folders) return;
    run_phase([&](const havrelin::PhaseHost& host) { havrelin::tap_phase(*folders, host); });
}

void HavrelinV13::run_action(void (HavrelinV13::*action)()) {
    // A click sent straight to a button goes around is_input, and without this test it would start
    // a second phase inside the first.
    if (phase_running) return;  // a click that reached a button during a phase
    // The calls come from the window procedure, and an exception must not pass through the system
    // code that called it.
    try {
        (this->*action)();
    } catch (const std::exception& error) {
        log(std::string("ERRORE: ") + error.what());
    } catch (...) {
        log("ERRORE: errore imprevisto");
    }
}

void HavrelinV13::take_dropped(HDROP drop) {
    // The path is copied out before DragFinish frees the drop's memory. That happens for a refused
    // drop too, and for one during a phase, which leaves the entry unchanged.
    const std::wstring tape = dropped_tape(drop);
    ::DragFinish(drop);
    if (!tape.empty() && !phase_running) ::SetWindowTextW(file_entry, tape.c_str());
}

void HavrelinV13::draw_button(const DRAWITEMSTRUCT& item) {
    const ButtonLook look = look_of(int(item.CtlID));
    // A copy, because a pressed button shifts it, while the focus rectangle below is drawn from
    // the unshifted original.
    RECT area = item.rcItem;
    const HBRUSH background = ::CreateSolidBrush(look.background);
    ::FillRect(item.hDC, &area, background);
    ::DeleteObject(background);
    // The pressed look is a sunken edge with the caption moved one pixel right and down. The edge
    // is drawn before the shift, so it stays in place.
    const bool pressed = item.itemState & ODS_SELECTED;
    ::DrawEdge(item.hDC, &area, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    if (pressed) ::OffsetRect(&area, 1, 1);
    const std::wstring text = window_text(item.hwndItem);
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, look.text);
    ::DrawTextW(item.hDC, text.c_str(), int(text.size()), &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (item.itemState & ODS_FOCUS) {
        RECT focus = item.rcItem;
        ::InflateRect(&focus, -4, -4);
        ::DrawFocusRect(item.hDC, &focus);
    }
}

// Receives every message of the window once the object is stored in it. A case that handles its
// message returns; the others break out to the default procedure.
LRESULT HavrelinV13::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_COMMAND:
        // The edit controls send their notifications as WM_COMMAND too, with other codes, and
        // those go to the default procedure.
        if (HIWORD(wparam) == BN_CLICKED) {
            switch (LOWORD(wparam)) {
            case controls::about_button: run_action(&HavrelinV13::show_about); return 0;
            case controls::browse_button: run_action(&HavrelinV13::browse_file); return 0;
            case controls::split_button: run_action(&HavrelinV13::action_split); return 0;
            case controls::wav_button: run_action(&HavrelinV13::action_wav); return 0;
            case controls::tap_button: run_action(&HavrelinV13::action_tap_fixed); return 0;
            default: break;
            }
        }
        break;
    case WM_DRAWITEM:
        draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
    case WM_CTLCOLOREDIT:
        // The file entry gets here as well and keeps the system's colours. The text background set
        // below must equal the colour of log_background, or the lines would show as bands on the
        // panel.
        if (reinterpret_cast<HWND>(lparam) == log_area) {
            const HDC context = reinterpret_cast<HDC>(wparam);
            ::SetTextColor(context, RGB(0x00, 0xff, 0x00));
            ::SetBkColor(context, RGB(0x12, 0x12, 0x12));
            return reinterpret_cast<LRESULT>(log_background);
        }
        break;
    // The two labels take the window's own background. The brush is the system's and is not ours
    // to delete.
    case WM_CTLCOLORSTATIC: {
        const HDC context = reinterpret_cast<HDC>(wparam);
        ::SetBkColor(context, ::GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SIZE:
        lay_out();
        return 0;
    case WM_SETCURSOR:
        // Otherwise the default procedure would put the arrow back at the next mouse movement.
        if (phase_running) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_DROPFILES:
        take_dropped(reinterpret_cast<HDROP>(wparam));
        return 0;
    case WM_CLOSE:
        // Destroying the window at once would take the log panel from a phase that still writes to
        // it. The flag is what the host's stop question returns, and run_phase destroys the window
        // at its end.
        if (phase_running) {
            // The running tool is ended, and the window goes once the phase has.
            close_requested = true;
            return 0;
        }
        ::DestroyWindow(root);
        return 0;
    // Ends the program's message loop, whether the window was closed at once or after a phase.
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default: break;
    }
    return ::DefWindowProcW(root, message, wparam, lparam);
}
