#pragma once
// Windows only: a hidden top-level window of the thread that makes it, which
// hears the end of the user's session (a sign-out, a shut down). The system
// sends that to top-level windows only, and may end the process as soon as
// WM_ENDSESSION returns, so onEnd runs inside it: whatever must be stopped
// or saved is done by then. The thread dispatches its messages.
//
// Given onClose, the window also takes a WM_CLOSE, which another program
// (the installer, the uninstaller) posts to a window of the known class to
// ask for an orderly end: onClose runs, and the window stays. Without it a
// WM_CLOSE is left to the system's handling.

#include <functional>

namespace rtl {

class TSessionEndWindow {
  public:
    // className: the window's class, registered at the first use; a test
    // finds the window by it.
    TSessionEndWindow(const char* className, std::function<void()> onEnd,
                      std::function<void()> onClose = {});
    ~TSessionEndWindow();
    TSessionEndWindow(const TSessionEndWindow&) = delete;
    TSessionEndWindow& operator=(const TSessionEndWindow&) = delete;

    // what the window procedure calls, kept with the window
    struct Handlers {
        std::function<void()> onEnd;
        std::function<void()> onClose;
    };

  private:
    Handlers m_handlers;
    void* m_window = nullptr; // the HWND
};

} // namespace rtl
