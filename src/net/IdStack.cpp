#include "net/IdStack.h"

#include <array>
#include <atomic>
#include <poll.h>
#include <sys/resource.h>

namespace {

// Atomic rather than locked: detached connection threads may drop their hold
// while the process is already ending.
std::atomic<int> gStackHolders{0};

// Thousands of relayed connections need two descriptors each: take every
// descriptor the hard limit allows.
void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

TIdStack& theStack() {
    static TIdStack* stack = new TIdStack; // never freed: threads may wait on it at exit
    return *stack;
}

} // namespace

TIdStack::TIdStack() {
    raiseOpenFileLimit();
}

int TIdStack::SelectReadable(std::vector<TIdStackSocketHandle>& list, int timeoutMs) {
    std::vector<TIdStackSocketHandle> noFailures;
    return SelectReadable(list, timeoutMs, noFailures);
}

int TIdStack::SelectReadable(std::vector<TIdStackSocketHandle>& list, int timeoutMs,
                             std::vector<TIdStackSocketHandle>& failures) {
    constexpr size_t kOnStack = 8;
    const size_t count = list.size() + failures.size();
    std::array<pollfd, kOnStack> small{};
    std::vector<pollfd> large;
    pollfd* fds = small.data();
    if (count > kOnStack) {
        large.resize(count);
        fds = large.data();
    }
    for (size_t i = 0; i < list.size(); ++i)
        fds[i] = pollfd{list[i], POLLIN, 0};
    // No events asked: poll reports errors and hang-ups whatever it is asked.
    for (size_t i = 0; i < failures.size(); ++i)
        fds[list.size() + i] = pollfd{failures[i], 0, 0};

    int result = poll(fds, count, timeoutMs == -2 ? -1 : timeoutMs);
    if (result <= 0)
        return result < 0 ? -1 : 0;

    // A hang-up or error counts as readable: the next receive reports it.
    constexpr short kReady = POLLIN | POLLHUP | POLLERR | POLLNVAL;
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (fds[i].revents & kReady)
            list[kept++] = list[i];
    size_t failed = 0;
    for (size_t i = 0; i < failures.size(); ++i)
        if (fds[list.size() + i].revents & kReady)
            failures[failed++] = failures[i];
    list.resize(kept);
    failures.resize(failed);
    return static_cast<int>(kept + failed);
}

int TIdStack::LiveComponents() {
    return gStackHolders.load();
}

TIdStackRef::TIdStackRef() : m_stack(&theStack()) {
    gStackHolders.fetch_add(1);
}

TIdStackRef::~TIdStackRef() {
    gStackHolders.fetch_sub(1);
}

TIdStack& GStack() {
    return theStack();
}
