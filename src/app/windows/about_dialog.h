// The About dialog on the Windows API: the program's name, its author and a
// link to its site.
#pragma once

#include <windows.h>

// A new non-modal About dialog owned by `owner`, shown; it destroys itself
// when closed, and goes with its owner.
HWND create_about_dialog(HWND owner);
