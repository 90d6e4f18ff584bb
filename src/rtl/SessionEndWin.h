#pragma once
// Windows only: a hidden top-level window of the thread that makes it, which
// hears the end of the user's session (a sign-out, a shut down). The system
// sends that to top-level windows only, and may end the process as soon as
// WM_ENDSESSION returns, so onEnd runs inside it: whatever must be stopped
// or saved is done by then. The thread dispatches its messages.

#include <functional>

namespace rtl {

class TSessionEndWindow {
  public:
    // className: the window's class, registered at the first use; a test
    // finds the window by it.
    TSessionEndWindow(const char* className, std::function<void()> onEnd);
    ~TSessionEndWindow();
    TSessionEndWindow(const TSessionEndWindow&) = delete;
    TSessionEndWindow& operator=(const TSessionEndWindow&) = delete;

  private:
    std::function<void()> m_onEnd;
    void* m_window = nullptr; // the HWND
};

} // namespace rtl
