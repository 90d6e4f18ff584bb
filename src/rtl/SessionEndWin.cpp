#include "rtl/SessionEndWin.h"

#include <windows.h>

namespace rtl {

namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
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

TSessionEndWindow::TSessionEndWindow(const char* className, std::function<void()> onEnd)
    : m_onEnd(std::move(onEnd)) {
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass); // fails harmlessly when already registered
    const HWND window = CreateWindowExA(0, className, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        instance, nullptr);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m_onEnd));
    m_window = window;
}

TSessionEndWindow::~TSessionEndWindow() {
    DestroyWindow(static_cast<HWND>(m_window));
}

} // namespace rtl
