#include "net/IdHostLookup.h"

#include "net/IdSocketErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace IdLookup {
namespace {

std::string systemLookup(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0 || !found)
        RaiseSocketError(IdErrors::FromLookupError(result ? result : EAI_NONAME, errno));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
    ::freeaddrinfo(found);
    return text;
}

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

std::string HostAddress(const std::string& name) {
    std::shared_ptr<const TLookup> lookup;
    {
        std::lock_guard lock(current().lock);
        lookup = current().lookup;
    }
    return lookup ? (*lookup)(name) : systemLookup(name);
}

std::string LocalHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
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
