#include "net/IdHostLookup.h"

#include "net/IdAddressText.h"
#include "net/IdException.h"
#include "net/IdSocketErrors.h"
#include "net/IdStack.h"
#include "net/SocketsOps.h"

#include <memory>
#include <mutex>

namespace IdLookup {
namespace {

struct Current {
    std::mutex lock;
    std::shared_ptr<const TLookup> lookup; // guarded by lock; empty: the system's
};

// Never freed: a connection thread that outlived its server may still be
// in a lookup while the process ends.
Current& current() {
    static Current* state = new Current;
    return *state;
}

} // namespace

std::vector<sockets::IpAddress> HostAddresses(const std::string& name) {
    std::shared_ptr<const TLookup> lookup;
    {
        std::lock_guard lock(current().lock);
        lookup = current().lookup;
    }
    std::vector<sockets::IpAddress> found;
    if (lookup) {
        found = (*lookup)(name);
    } else {
        TIdStackRef stack; // the system's socket library, for as long as this takes
        if (!sockets::lookUpAll(name, found))
            RaiseLastSocketError();
    }
    if (found.empty())
        RaiseSocketError(IdErrors::kHOST_NOT_FOUND);
    return found;
}

std::string HostAddress(const std::string& name) {
    for (const sockets::IpAddress& address : HostAddresses(name))
        if (address.IsV4())
            return AddressText(address);
    RaiseSocketError(IdErrors::kHOST_NOT_FOUND);
}

std::string LocalHostName() {
    TIdStackRef stack;
    return sockets::hostName();
}

TLookup Replace(TLookup lookup) {
    auto next = lookup ? std::make_shared<const TLookup>(std::move(lookup)) : nullptr;
    std::shared_ptr<const TLookup> previous;
    {
        std::lock_guard lock(current().lock);
        previous.swap(current().lookup);
        current().lookup = std::move(next);
    }
    return previous ? *previous : TLookup{};
}

} // namespace IdLookup
