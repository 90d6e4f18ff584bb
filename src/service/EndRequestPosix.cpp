#include "service/EndRequest.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

struct TEndRequest::Platform {
    sigset_t waited; // the signals that Wait takes
};

// The signals stay blocked in every thread, so that none of them runs a
// default action that ends the process in the middle of a relay; Wait takes
// them with sigtimedwait.
TEndRequest::TEndRequest(std::function<void()>) : m_platform(std::make_unique<Platform>()) {
    Platform& p = *m_platform;
    sigemptyset(&p.waited);
    for (const int signalNumber : kSignals) {
        struct sigaction current = {};
        sigaction(signalNumber, nullptr, &current);
        // Whoever started the program with a hang-up or an interrupt ignored
        // chose that it outlives them; a stop request always ends it.
        if (signalNumber != SIGTERM && current.sa_handler == SIG_IGN)
            continue;
        sigaddset(&p.waited, signalNumber);
    }
    pthread_sigmask(SIG_BLOCK, &p.waited, nullptr);
    // A reader of standard output or error that has gone (a log piped into
    // a program that ended) must not end the relays: the write fails
    // instead, and the log says so once.
    signal(SIGPIPE, SIG_IGN);
}

// A second request during the stop or after it (Ctrl+C pressed twice) asks
// for the same end: the signals stay blocked, so that its default action
// does not cut the end short and take the exit code; those pending are
// taken here.
TEndRequest::~TEndRequest() {
    timespec none{};
    while (sigtimedwait(&m_platform->waited, nullptr, &none) > 0) {
    }
}

bool TEndRequest::Wait(std::chrono::milliseconds timeout) {
    const Platform& p = *m_platform;
    for (;;) {
        int taken;
        if (timeout.count() < 0) {
            taken = sigwaitinfo(&p.waited, nullptr);
        } else {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
            timespec limit{};
            limit.tv_sec = static_cast<time_t>(seconds.count());
            limit.tv_nsec = static_cast<long>((timeout - seconds).count() * 1000000);
            taken = sigtimedwait(&p.waited, nullptr, &limit);
        }
        if (taken > 0)
            return true;
        if (errno != EINTR) // EAGAIN: the time has passed
            return false;
    }
}

void TEndRequest::Done() {}

void UseParentConsole() {}
