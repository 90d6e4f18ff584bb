#pragma once
// Turns the system's requests to end the program into one call on the main
// thread, so that they end it the normal way: the window closes and the list
// is saved. The application object's loop keeps one while it runs. One file
// per face of the desktop layer:
// - Qt, on POSIX (qt/EndSignals.cpp): SIGTERM, SIGINT and SIGHUP, from a
//   terminal's close or a service manager's stop. A SIGINT or SIGHUP that was
//   ignored when the object was made stays ignored (a program started under
//   nohup, a shell's background job). The handler only writes to a pipe,
//   which the event loop reads.
// - Win32 (win32/EndSignals.cpp): the end of the user's session (log-off,
//   shut down), which reaches a hidden top-level window of the main thread.
//   The program is a windowed one, with no console to close.
// Main thread only, in its message loop; one instance at a time.

#include <functional>
#include <memory>

class TEndSignals {
  public:
    explicit TEndSignals(std::function<void()> onEnd);
    ~TEndSignals(); // puts the system's earlier handling back

    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

  private:
    struct Platform; // the platform's own state
    std::unique_ptr<Platform> m_platform;
};
