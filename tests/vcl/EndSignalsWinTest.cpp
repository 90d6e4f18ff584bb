// The end of the user's session on Windows reaches the program the way the
// system sends it: to every top-level window of the main thread, the query
// first, then the end, after which the process may be ended at once. The
// call must have been made by then.

#include "vcl/EndSignals.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

namespace {

std::vector<HWND> windowsOfThisThread() {
    std::vector<HWND> windows;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

void endTheSession(bool really) {
    for (HWND window : windowsOfThisThread()) {
        EXPECT_TRUE(SendMessageA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
        SendMessageA(window, WM_ENDSESSION, really, ENDSESSION_LOGOFF);
    }
}

TEST(EndSignalsWin, TheEndOfTheSessionMakesTheCallBeforeItReturns) {
    int calls = 0;
    {
        TEndSignals endSignals([&calls] { ++calls; });
        ASSERT_FALSE(windowsOfThisThread().empty());
        endTheSession(false); // a session end that another program cancelled
        EXPECT_EQ(calls, 0);
        endTheSession(true);
        EXPECT_EQ(calls, 1);
    }
    endTheSession(true); // gone with the object
    EXPECT_EQ(calls, 1);
}

} // namespace
