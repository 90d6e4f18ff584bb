#include "service/EndRequest.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

bool waitForSignal(const sigset_t& waited, std::chrono::milliseconds timeout) {
    for (;;) {
        int taken;
        if (timeout.count() < 0) {
            taken = sigwaitinfo(&waited, nullptr);
        } else {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
            timespec limit{};
            limit.tv_sec = static_cast<time_t>(seconds.count());
            limit.tv_nsec = static_cast<long>((timeout - seconds).count() * 1000000);
            taken = sigtimedwait(&waited, nullptr, &limit);
        }
        if (taken > 0)
            return true;
        if (errno != EINTR) // EAGAIN: the time has passed
            return false;
    }
}

} // namespace

struct TEndRequest::Platform {
    sigset_t waited;  // the signals that Wait takes
    int signals = -1; // a signalfd of them, which Wait polls beside the wake
    int wake = -1;    // an eventfd that Wake raises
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
    p.signals = signalfd(-1, &p.waited, SFD_NONBLOCK | SFD_CLOEXEC);
    p.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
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
    if (m_platform->signals >= 0)
        close(m_platform->signals);
    if (m_platform->wake >= 0)
        close(m_platform->wake);
}

// The signals and the wake in one poll; without a signalfd or an eventfd
// (a system that gives none) the signals alone, as a timed wait.
bool TEndRequest::Wait(std::chrono::milliseconds timeout) {
    const Platform& p = *m_platform;
    if (p.signals < 0 || p.wake < 0)
        return waitForSignal(p.waited, timeout);
    pollfd watched[2] = {{p.signals, POLLIN, 0}, {p.wake, POLLIN, 0}};
    const int limit =
        timeout.count() < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeout.count(), INT32_MAX));
    if (poll(watched, 2, limit) <= 0)
        return false; // the time has passed, or a signal of another kind came
    if (watched[1].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = read(p.wake, &count, sizeof count);
    }
    signalfd_siginfo info{};
    return watched[0].revents != 0 && read(p.signals, &info, sizeof info) == sizeof info;
}

void TEndRequest::Wake() {
    const uint64_t one = 1;
    if (m_platform->wake >= 0) {
        [[maybe_unused]] const ssize_t written = write(m_platform->wake, &one, sizeof one);
    }
}

void TEndRequest::Done() {}

void UseParentConsole() {}
