#include "rtl/ProcessWindow.h"

#include <windows.h>

namespace rtl {

namespace {

struct Search {
    DWORD pid;
    HWND found = nullptr;
};

// A visible top-level window of the process that no other window owns:
// its main window (its hidden helper windows are not visible, its dialogs
// are owned).
BOOL CALLBACK findMainWindow(HWND window, LPARAM data) {
    Search& search = *reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr)
        return TRUE;
    search.found = window;
    return FALSE;
}

} // namespace

// The calling program has just been started by the user, and so may set the
// foreground window: a program in the background may not.
void BringProcessWindowToFront(unsigned long pid) {
    Search search{static_cast<DWORD>(pid)};
    EnumWindows(findMainWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return;
    if (IsIconic(search.found))
        ShowWindow(search.found, SW_RESTORE);
    // the editor or a message box, when the main window waits for one
    SetForegroundWindow(GetLastActivePopup(search.found));
}

} // namespace rtl
