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
    constexpr size_t kOnStack = 8;
    std::array<pollfd, kOnStack> small{};
    std::vector<pollfd> large;
    pollfd* fds = small.data();
    if (list.size() > kOnStack) {
        large.resize(list.size());
        fds = large.data();
    }
    for (size_t i = 0; i < list.size(); ++i)
        fds[i] = pollfd{list[i], POLLIN, 0};

    int result = poll(fds, list.size(), timeoutMs == -2 ? -1 : timeoutMs);
    if (result <= 0)
        return result < 0 ? -1 : 0;

    // A hang-up or error counts as readable: the next receive reports it.
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
            list[kept++] = list[i];
    list.resize(kept);
    return static_cast<int>(kept);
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
