#pragma once
// How the program without its window learns that it should end, one file
// per platform:
// - POSIX (EndRequestPosix.cpp): SIGTERM, SIGINT and SIGHUP, taken by the
//   main thread alone. A SIGINT or SIGHUP that was ignored when the object
//   was made stays ignored (a program started under nohup, a shell's
//   background job); SIGTERM always ends it. SIGPIPE is ignored: a closed
//   standard output fails its writes instead of ending the process.
// - Windows (EndRequestWin.cpp): Ctrl+C, Ctrl+Break and the close of the
//   console that the program was started from; the sign-out and the shut
//   down reach a hidden top-level window, since the system sends them to
//   the windows of a program that uses them, not to its console handler.
//   A WM_CLOSE posted to that window (of the class "KestranaNoWindowEnd")
//   asks for the end as Ctrl+C does: the installer ends a copy so.
// Main thread only; made before any other thread, so that every thread
// made later leaves the requests to Wait. One instance at a time.

#include <chrono>
#include <functional>
#include <memory>

class TEndRequest {
  public:
    // endNow: called on the main thread, inside Wait, when the system ends
    // the process as soon as the call returns (the end of a Windows
    // session): it stops what must be stopped before.
    explicit TEndRequest(std::function<void()> endNow);
    // Windows: puts the system's earlier handling back. POSIX: the signals
    // stay blocked, so that one more request cannot cut the end short.
    ~TEndRequest();

    TEndRequest(const TEndRequest&) = delete;
    TEndRequest& operator=(const TEndRequest&) = delete;

    // Waits until an end is asked for (true) or the time has passed
    // (false); a negative time waits without a limit.
    bool Wait(std::chrono::milliseconds timeout);

    // Any thread: the wait that runs, or else the next one, returns false
    // at once, so that the main thread looks at what another thread has
    // noted for it (a change of the mapping file, a request).
    void Wake();

    // Says that the program has stopped its work: a console close that
    // waits for it lets the system end the process then.
    void Done();

  private:
    struct Platform; // the platform's own state
    std::unique_ptr<Platform> m_platform;
};

// On Windows, a program of the windowed kind without a console of its own:
// attaches to the console of the process that started it, if any, so that
// standard output and error go there unless they were handed to the
// program already (a pipe or a file), and so that its Ctrl+C and close
// reach the program. Elsewhere nothing. Main thread, first thing.
void UseParentConsole();
