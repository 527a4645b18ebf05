// The About dialog on the Windows API: a fixed-size top-level window owned by
// the main window, its link opened in the default browser by ShellExecuteW.
#include "about_dialog.h"

#include "control_ids.h"
#include "window_texts.h"

#include <shellapi.h>

#include <string>

namespace {

namespace controls = havrelin::controls;

constexpr wchar_t dialog_class[] = L"HavrelinAbout";
constexpr int dialog_width = 350, dialog_height = 200;

// Widens each char on its own, which is right for ASCII alone: a byte above 0x7f would not become
// its UTF-8 character. The About texts passed here are ASCII.
std::wstring ascii_wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

// A negative height asks for the height of the characters rather than of the cell: at 96 dots per
// inch, 12 points give -16. The caller owns the font and must delete it.
HFONT arial(int points, bool bold, bool underline) {
    const HDC screen = ::GetDC(nullptr);
    const int height = -::MulDiv(points, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    ::ReleaseDC(nullptr, screen);
    return ::CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, underline, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                         DEFAULT_PITCH, L"Arial");
}

// The metrics are those of the font selected into the context, so the font goes in first and the
// old one is put back before the context is released.
int line_height(HFONT font) {
    const HDC screen = ::GetDC(nullptr);
    const HGDIOBJ old = ::SelectObject(screen, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(screen, &metrics);
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    return int(metrics.tmHeight + metrics.tmExternalLeading);
}

// What one dialog owns, freed when it is destroyed.
struct AboutDialog {
    HFONT title_font = arial(12, true, false);
    HFONT text_font = arial(10, false, false);
    HFONT link_font = arial(10, false, true);
    // Null until build has made the link. The dialog procedure compares controls with it to find
    // the one that gets the blue text and the hand cursor.
    HWND link = nullptr;

    // WM_SETFONT lends a font to a control without giving it away, so the three fonts are deleted
    // here. The link is a child window and goes with the dialog.
    ~AboutDialog() {
        for (HFONT font : {title_font, text_font, link_font}) ::DeleteObject(font);
    }
};

// The host text holds no scheme or path, so both are added here.
void open_site() {
    const std::wstring address = L"http://" + ascii_wide(window_texts::about_host) + L"/";
    // A failure to start the browser is not reported; the dialog stays as it was.
    ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Stacks the controls downwards from the top of the client area; the dialog must already have its
// final size, as the widths and centring come from it.
void build(HWND dialog, AboutDialog& parts) {
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
    RECT client{};
    ::GetClientRect(dialog, &client);
    const int width = client.right;
    int y = 11 + 10;
    // Places a control at the current y, centred across the client area, and moves y to its bottom
    // edge. The button, 90 wide in a client width of 350, starts at (350 - 90) / 2 = 130.
    const auto add = [&](const wchar_t* type, const std::wstring& text, DWORD style, int id, HFONT font,
                         int height, int control_width) {
        const HWND control = ::CreateWindowExW(0, type, text.c_str(), WS_CHILD | WS_VISIBLE | style,
                                               (width - control_width) / 2, y, control_width, height,
                                               dialog, reinterpret_cast<HMENU>(INT_PTR(id)), instance,
                                               nullptr);
        ::SendMessageW(control, WM_SETFONT, WPARAM(font), FALSE);
        y += height;
        return control;
    };
    add(L"STATIC", ascii_wide(window_texts::about_name), SS_CENTER, 0, parts.title_font, line_height(parts.title_font), width);
    y += 10;
    add(L"STATIC", ascii_wide(window_texts::about_author), SS_CENTER, 0, parts.text_font, line_height(parts.text_font), width);
    y += 10;
    // A static control reports STN_CLICKED only with SS_NOTIFY. Its whole width of 350 - 40 = 310
    // takes the click, not just the letters.
    parts.link = add(L"STATIC", ascii_wide(window_texts::about_host), SS_CENTER | SS_NOTIFY, controls::about_link,
                     parts.link_font, line_height(parts.link_font), width - 40);
    y += 10;
    // The button in the system's own font, as the toolkit's default is.
    const HFONT button_font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    add(L"BUTTON", ascii_wide(window_texts::about_close), BS_PUSHBUTTON | WS_TABSTOP, controls::about_close, button_font,
        line_height(button_font) + 12, 90);
}

LRESULT CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null for messages that arrive while CreateWindowExW is still running, before the pointer is
    // stored; the tests of parts below are for those.
    auto* parts = reinterpret_cast<AboutDialog*>(::GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wparam) == controls::about_close && HIWORD(wparam) == BN_CLICKED) {
            ::DestroyWindow(dialog);  // this dialog only
            return 0;
        }
        if (LOWORD(wparam) == controls::about_link && HIWORD(wparam) == STN_CLICKED) {
            open_site();
            return 0;
        }
        break;
    // The returned brush fills the control behind its text, so it has to match the background
    // colour set here. It belongs to the system and must not be deleted.
    case WM_CTLCOLORSTATIC: {
        const HDC context = reinterpret_cast<HDC>(wparam);
        ::SetBkColor(context, ::GetSysColor(COLOR_BTNFACE));
        if (parts && reinterpret_cast<HWND>(lparam) == parts->link) ::SetTextColor(context, RGB(0, 0, 0xff));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR:
        // A child's cursor message is offered to its parent first, with the child in wparam; TRUE
        // stops the arrow from being set over the hand.
        if (parts && reinterpret_cast<HWND>(wparam) == parts->link) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    // The last message a window gets, after its children are gone, so no control still uses the
    // fonts that are deleted with parts.
    case WM_NCDESTROY:
        delete parts;
        ::SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
        break;
    // WM_CLOSE goes to the default procedure, which destroys the window, so the title bar's close
    // button also ends in WM_NCDESTROY.
    default: break;
    }
    return ::DefWindowProcW(dialog, message, wparam, lparam);
}

}  // namespace

HWND create_about_dialog(HWND owner) {
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(owner, GWLP_HINSTANCE));
    // A static local registers the class on the first call alone, since registering the same name
    // twice fails. If it fails, window creation fails too and the caller gets null.
    static const bool registered = [&] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = dialog_procedure;
        type.hInstance = instance;
        type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        type.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
        type.lpszClassName = dialog_class;
        return ::RegisterClassExW(&type) != 0;
    }();
    (void)registered;
    // Not resizable in either direction, and not modal: the main window stays usable.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // The 350 x 200 are the client area. Adjusting makes left and top negative, so the outer size
    // has to be taken as a difference.
    RECT frame{0, 0, dialog_width, dialog_height};
    ::AdjustWindowRectEx(&frame, style, FALSE, 0);
    const HWND dialog = ::CreateWindowExW(0, dialog_class, ascii_wide(window_texts::about_title).c_str(), style, CW_USEDEFAULT,
                                          CW_USEDEFAULT, frame.right - frame.left,
                                          frame.bottom - frame.top, owner, nullptr, instance, nullptr);
    if (!dialog) return nullptr;
    // Allocated after the null check, so a failed creation leaves nothing to free; from the next
    // line on the window owns it.
    auto* parts = new AboutDialog;
    ::SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(parts));
    build(dialog, *parts);
    ::ShowWindow(dialog, SW_SHOWNORMAL);
    return dialog;
}
