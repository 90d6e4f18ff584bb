#include "vcl/EndSignals.h"

#include <windows.h>

namespace {

constexpr char kWindowClass[] = "KestranaEndSignals";

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The process may be ended as soon as this returns: the list is
        // saved before.
        if (wParam) {
            auto* onEnd =
                reinterpret_cast<std::function<void()>*>(GetWindowLongPtrA(window, GWLP_USERDATA));
            if (onEnd && *onEnd)
                (*onEnd)();
        }
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace

struct TEndSignals::Platform {
    std::function<void()> onEnd;
    HWND window = nullptr;
};

TEndSignals::TEndSignals(std::function<void()> onEnd) : m_platform(std::make_unique<Platform>()) {
    Platform& p = *m_platform;
    p.onEnd = std::move(onEnd);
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
    SetWindowLongPtrA(p.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&p.onEnd));
}

TEndSignals::~TEndSignals() {
    DestroyWindow(m_platform->window);
}
