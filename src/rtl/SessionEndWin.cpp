#include "rtl/SessionEndWin.h"

#include <utility>
#include <windows.h>

namespace rtl {

namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto* handlers = reinterpret_cast<const TSessionEndWindow::Handlers*>(
        GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wParam && handlers && handlers->onEnd)
            handlers->onEnd();
        return 0;
    case WM_CLOSE:
        if (handlers && handlers->onClose) {
            handlers->onClose();
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace

TSessionEndWindow::TSessionEndWindow(const char* className, std::function<void()> onEnd,
                                     std::function<void()> onClose)
    : m_handlers{std::move(onEnd), std::move(onClose)} {
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass); // fails harmlessly when already registered
    const HWND window = CreateWindowExA(0, className, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        instance, nullptr);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m_handlers));
    m_window = window;
}

TSessionEndWindow::~TSessionEndWindow() {
    DestroyWindow(static_cast<HWND>(m_window));
}

} // namespace rtl
