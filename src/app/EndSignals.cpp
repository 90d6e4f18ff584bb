#include "app/EndSignals.h"

#include <QSocketNotifier>

#include <cerrno>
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

TEndSignals::TEndSignals(std::function<void()> onEnd) : m_onEnd(std::move(onEnd)) {
    // non-blocking on both ends: the handler must never wait on a full pipe,
    // and the reader drains it to the end
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Cannot create the signal pipe");
    g_writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readPipe(); });

    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        sigaction(kSignals[i], nullptr, &m_previous[i]);
        // Whoever started the program with a hang-up or an interrupt ignored
        // chose that it outlives them; a stop request always ends it.
        if (kSignals[i] != SIGTERM && m_previous[i].sa_handler == SIG_IGN)
            continue;
        m_caught[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

TEndSignals::~TEndSignals() {
    for (int i = 0; i < 3; ++i)
        if (m_caught[i])
            sigaction(kSignals[i], &m_previous[i], nullptr);
    g_writeEnd = -1;
    close(m_pipe[0]);
    close(m_pipe[1]);
}

void TEndSignals::readPipe() {
    char bytes[64];
    while (read(m_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (m_onEnd)
        m_onEnd();
}
