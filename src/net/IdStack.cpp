#include "net/IdStack.h"

#include "net/IdException.h"
#include "net/SocketsOps.h"

#include <atomic>
#include <mutex>

namespace {

// The stack is made and freed under gLifeLock; a hold taken or dropped while
// others remain only counts, without the lock.
std::mutex gLifeLock;
std::atomic<int> gHolders{0};
std::atomic<TIdStack*> gStack{nullptr};

} // namespace

TIdStack::TIdStack() {
    switch (sockets::startup()) {
    case sockets::Startup::kReady:
        return;
    case sockets::Startup::kLibraryNotLoaded:
        throw EIdStackCanNotLoadWinsock(sockets::libraryName());
    case sockets::Startup::kStartFailed:
        throw EIdStackInitializationFailed();
    }
}

TIdStack::~TIdStack() {
    sockets::cleanup();
}

int TIdStack::SelectReadable(std::vector<TIdStackSocketHandle>& list, int timeoutMs) {
    std::vector<TIdStackSocketHandle> noFailures;
    return SelectReadable(list, timeoutMs, noFailures);
}

int TIdStack::SelectReadable(std::vector<TIdStackSocketHandle>& list, int timeoutMs,
                             std::vector<TIdStackSocketHandle>& failures,
                             TIdStackSocketHandle wake) {
    return sockets::pollReadable(
        list, failures, timeoutMs == kWaitForever ? sockets::kNoTimeLimit : timeoutMs, wake);
}

int TIdStack::LiveComponents() {
    return gHolders.load();
}

TIdStackRef::TIdStackRef() {
    for (int holders = gHolders.load(); holders > 0;)
        if (gHolders.compare_exchange_weak(holders, holders + 1)) {
            m_stack = gStack.load();
            return;
        }
    std::lock_guard lock(gLifeLock);
    if (gHolders.load() == 0)
        gStack.store(new TIdStack); // a stack that cannot be made leaves the count at 0
    m_stack = gStack.load();
    gHolders.fetch_add(1);
}

TIdStackRef::~TIdStackRef() {
    for (int holders = gHolders.load(); holders > 1;)
        if (gHolders.compare_exchange_weak(holders, holders - 1))
            return;
    std::lock_guard lock(gLifeLock);
    if (gHolders.fetch_sub(1) == 1)
        delete gStack.exchange(nullptr);
}

TIdStack& GStack() {
    return *gStack.load();
}
