// The Windows program's entry: the main window, then the message loop until it closes.
#include "havrelin_v13.h"

#include <commctrl.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX common{sizeof common, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&common);
    const HWND root = HavrelinV13::create_root_window(instance);
    if (!root) return 1;
    HavrelinV13 window(root);
    ::ShowWindow(root, show);
    ::UpdateWindow(root);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
