#include "vcl/EndSignals.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, which may run on any thread at any moment: only an
// async-signal-safe write() happens there.
volatile sig_atomic_t g_writeEnd = -1;

extern "C" void onEndSignal(int signalNumber) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    if (g_writeEnd >= 0) {
        // a full pipe already holds a wake-up, so a lost byte loses nothing
        [[maybe_unused]] const ssize_t written = write(g_writeEnd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

struct TEndSignals::Platform {
    std::function<void()> onEnd;
    int pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction previous[3] = {};
    bool caught[3] = {}; // whether the handler was set for the signal

    void readPipe() {
        char bytes[64];
        while (read(pipe[0], bytes, sizeof bytes) > 0) {
        }
        if (onEnd)
            onEnd();
    }
};

TEndSignals::TEndSignals(std::function<void()> onEnd) : m_platform(std::make_unique<Platform>()) {
    Platform& p = *m_platform;
    p.onEnd = std::move(onEnd);
    // non-blocking on both ends: the handler must never wait on a full pipe,
    // and the reader drains it to the end
    if (pipe2(p.pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Cannot create the signal pipe");
    g_writeEnd = p.pipe[1];
    p.notifier = std::make_unique<QSocketNotifier>(p.pipe[0], QSocketNotifier::Read);
    QObject::connect(p.notifier.get(), &QSocketNotifier::activated, [&p] { p.readPipe(); });

    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        sigaction(kSignals[i], nullptr, &p.previous[i]);
        // Whoever started the program with a hang-up or an interrupt ignored
        // chose that it outlives them; a stop request always ends it.
        if (kSignals[i] != SIGTERM && p.previous[i].sa_handler == SIG_IGN)
            continue;
        p.caught[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

TEndSignals::~TEndSignals() {
    Platform& p = *m_platform;
    for (int i = 0; i < 3; ++i)
        if (p.caught[i])
            sigaction(kSignals[i], &p.previous[i], nullptr);
    g_writeEnd = -1;
    p.notifier.reset();
    close(p.pipe[0]);
    close(p.pipe[1]);
}
