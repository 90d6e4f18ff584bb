// The Windows stack's start-up seam: what the next stack asks of the system,
// replaceable by tests.

#include "net/IdWinsock.h"

#include <mutex>
#include <utility>

namespace IdWinsock {
namespace {

std::mutex gLock;
TStartup gStartup; // guarded by gLock

} // namespace

TStartup Replace(TStartup startup) {
    std::lock_guard lock(gLock);
    std::swap(gStartup, startup);
    return startup;
}

TStartup Current() {
    std::lock_guard lock(gLock);
    return gStartup;
}

} // namespace IdWinsock
