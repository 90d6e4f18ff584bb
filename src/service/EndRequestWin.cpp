#include "service/EndRequest.h"

#include "rtl/SessionEndWin.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <windows.h>

namespace {

// Set by the console handler, which runs on a thread of the system's, and by
// the end of the session; read by Wait.
HANDLE g_endAsked = nullptr;
// Set once the work has stopped: a console close waits for it.
HANDLE g_done = nullptr;

// The longest that a console close waits for the stop: the system ends the
// process itself a few seconds after the close.
constexpr DWORD kCloseWaitMs = 10000;

BOOL WINAPI onConsoleEvent(DWORD event) {
    SetEvent(g_endAsked);
    // After a close, a sign-out or a shut down the process ends as soon as
    // this returns; after Ctrl+C the main thread ends it.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_done, kCloseWaitMs);
    return TRUE;
}

// Standard output or error as the program was given it: valid when its
// starter handed it a pipe, a file or a console.
bool handedOver(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

struct TEndRequest::Platform {
    std::optional<rtl::TSessionEndWindow> window;
    HANDLE wake = nullptr; // an auto-reset event that Wake sets
};

TEndRequest::TEndRequest(std::function<void()> endNow) : m_platform(std::make_unique<Platform>()) {
    Platform& p = *m_platform;
    g_endAsked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    p.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // A program started in a new process group has Ctrl+C ignored by
    // inheritance; this one asks for it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);

    // The mappings are stopped inside the end of the session, before the
    // process may be ended. A WM_CLOSE to the window, which the installer
    // and the uninstaller post to a copy that has no console to stop it
    // through, asks for the end as Ctrl+C does.
    p.window.emplace(
        "KestranaNoWindowEnd",
        [endNow = std::move(endNow)] {
            SetEvent(g_endAsked);
            if (endNow)
                endNow();
        },
        [] { SetEvent(g_endAsked); });
}

TEndRequest::~TEndRequest() {
    Done();
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    m_platform->window.reset();
    // a handler that still runs after a close finds the events set
    CloseHandle(std::exchange(g_endAsked, nullptr));
    CloseHandle(std::exchange(g_done, nullptr));
    if (m_platform->wake)
        CloseHandle(m_platform->wake);
}

bool TEndRequest::Wait(std::chrono::milliseconds timeout) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD remaining = INFINITE;
        if (timeout.count() >= 0) {
            const ULONGLONG passed = GetTickCount64() - start;
            const auto limit = static_cast<ULONGLONG>(timeout.count());
            remaining = passed >= limit ? 0 : static_cast<DWORD>(limit - passed);
        }
        const HANDLE waited[2] = {g_endAsked, m_platform->wake};
        const DWORD count = m_platform->wake ? 2 : 1;
        const DWORD woken = MsgWaitForMultipleObjects(count, waited, FALSE, remaining, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0)
            return true;
        if (woken != WAIT_OBJECT_0 + count)
            return false; // the time has passed, or Wake
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (WaitForSingleObject(g_endAsked, 0) == WAIT_OBJECT_0)
            return true;
    }
}

void TEndRequest::Wake() {
    if (m_platform->wake)
        SetEvent(m_platform->wake);
}

void TEndRequest::Done() {
    SetEvent(g_done);
}

// A program of the windowed kind gets no console of its own; its standard
// handles are valid only when its starter handed them over.
void UseParentConsole() {
    const bool output = handedOver(STD_OUTPUT_HANDLE);
    const bool error = handedOver(STD_ERROR_HANDLE);
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!output)
        std::freopen("CONOUT$", "w", stdout);
    if (!error)
        std::freopen("CONOUT$", "w", stderr);
}
