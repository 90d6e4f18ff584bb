#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into one call on the main thread, so that
// a terminal's close or a service manager's stop ends the program the normal
// way. A SIGINT or SIGHUP that was ignored when the object was made stays
// ignored (a program started under nohup, a shell's background job). The
// signal handler only writes to a pipe; a socket notifier reads it in the
// event loop. Main thread only; one instance at a time.

#include <QObject>

#include <csignal>
#include <functional>

class QSocketNotifier;

class TEndSignals : public QObject {
  public:
    explicit TEndSignals(std::function<void()> onEnd);
    ~TEndSignals() override; // puts the earlier handlers back

    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

  private:
    void readPipe();

    std::function<void()> m_onEnd;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_previous[3] = {};
    bool m_caught[3] = {}; // whether the handler was set for the signal
};
