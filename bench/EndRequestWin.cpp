#include "EndRequest.h"

#include <windows.h>

namespace {

HANDLE gEndRequested = nullptr;

// Runs on a thread of the system's. After a close the process ends as soon
// as this returns, so it gives the main thread a moment for the stop.
BOOL WINAPI onConsoleEvent(DWORD event) {
    SetEvent(gEndRequested);
    if (event == CTRL_CLOSE_EVENT)
        Sleep(3000);
    return TRUE;
}

} // namespace

void catchEndRequests() {
    gEndRequested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void waitForEndRequest() {
    WaitForSingleObject(gEndRequested, INFINITE);
}
