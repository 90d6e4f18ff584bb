#include "vcl/EndSignals.h"

#include <windows.h>

#include <atomic>

namespace {

constexpr UINT kEndRequest = WM_APP + 1;
constexpr char kWindowClass[] = "KestranaEndSignals";

// What the hidden window calls, and what the console handler waits for.
struct Receiver {
    std::function<void()> onEnd;
    HANDLE done = nullptr; // set each time the call has been made

    void end() {
        if (onEnd)
            onEnd();
        SetEvent(done);
    }
};

// The one instance's window and receiver, for the console handler, which the
// system runs on a thread of its own.
std::atomic<HWND> gWindow{nullptr};
std::atomic<Receiver*> gReceiver{nullptr};

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* receiver = reinterpret_cast<Receiver*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case kEndRequest:
        if (receiver)
            receiver->end();
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The process may be ended as soon as this returns: the list is
        // saved before.
        if (wParam && receiver)
            receiver->end();
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    const HWND window = gWindow.load();
    Receiver* receiver = gReceiver.load();
    if (!window || !receiver)
        return FALSE;
    ResetEvent(receiver->done);
    PostMessageA(window, kEndRequest, 0, 0);
    // After a close, a log-off or a shut down the system ends the process as
    // soon as this returns (and after 5 s at the latest): wait for the save.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(receiver->done, 4500);
    return TRUE;
}

} // namespace

struct TEndSignals::Platform : Receiver {
    HWND window = nullptr;
};

TEndSignals::TEndSignals(std::function<void()> onEnd) : m_platform(std::make_unique<Platform>()) {
    Platform& p = *m_platform;
    p.onEnd = std::move(onEnd);
    p.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    RegisterClassA(&windowClass); // fails harmlessly when already registered
    // A top-level window, never shown: the end of a session is sent to
    // top-level windows only.
    p.window = CreateWindowExA(0, kWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               instance, nullptr);
    SetWindowLongPtrA(p.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&p));
    gReceiver = &p;
    gWindow = p.window;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TEndSignals::~TEndSignals() {
    Platform& p = *m_platform;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    gWindow = nullptr;
    gReceiver = nullptr;
    DestroyWindow(p.window);
    CloseHandle(p.done);
}
