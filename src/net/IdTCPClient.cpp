#include "net/IdTCPClient.h"

#include "net/IdException.h"
#include "net/IdResolveHost.h"
#include "net/IdSocketErrors.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The connects under way in a race, each with its address's place in the
// list; whatever is still here at the end is closed.
class Attempts {
  public:
    struct Attempt {
        sockets::Socket socket;
        size_t index;
    };
    Attempts() = default;
    Attempts(const Attempts&) = delete;
    Attempts& operator=(const Attempts&) = delete;
    ~Attempts() {
        for (const Attempt& attempt : m_list)
            sockets::close(attempt.socket);
    }

    bool Empty() const { return m_list.empty(); }
    void Add(sockets::Socket s, size_t index) { m_list.push_back({s, index}); }
    std::vector<sockets::Socket> Sockets() const {
        std::vector<sockets::Socket> sockets;
        for (const Attempt& attempt : m_list)
            sockets.push_back(attempt.socket);
        return sockets;
    }
    // Takes the socket off the list, leaving it open; returns its index.
    size_t Release(sockets::Socket s) {
        for (auto it = m_list.begin(); it != m_list.end(); ++it) {
            if (it->socket == s) {
                const size_t index = it->index;
                m_list.erase(it);
                return index;
            }
        }
        return 0;
    }

  private:
    std::vector<Attempt> m_list;
};

// The error that a race raises when every address failed: the last
// address's, whatever order their failures came in.
struct LastFailure {
    int error = 0;
    size_t index = 0;
    bool any = false;
    void Note(size_t at, int code) {
        if (!any || at >= index) {
            error = code;
            index = at;
            any = true;
        }
    }
};

} // namespace

void TIdTCPClient::OpenConnection(TIdStackSocketHandle watch) {
    open(nullptr, watch);
}

void TIdTCPClient::OpenConnectionTo(const std::string& address, TIdStackSocketHandle watch) {
    if (m_socket.HandleAllocated())
        throw EIdAlreadyConnected();
    resetState();
    try {
        connectOne(MakeEndpoint(address, Port), watch);
    } catch (...) {
        try {
            CloseConnection();
        } catch (...) {
        }
        throw;
    }
}

void TIdTCPClient::OpenConnectionToAny(const std::vector<sockets::IpAddress>& addresses,
                                       TIdStackSocketHandle watch) {
    open(&addresses, watch);
}

void TIdTCPClient::open(const std::vector<sockets::IpAddress>* addresses,
                        TIdStackSocketHandle watch) {
    if (m_socket.HandleAllocated())
        throw EIdAlreadyConnected();
    resetState();
    try {
        const std::vector<sockets::IpAddress> all =
            addresses ? *addresses : IdLookup::ResolveHostAll(Host);
        if (all.empty())
            RaiseSocketError(IdErrors::kHOST_NOT_FOUND);
        if (all.size() == 1)
            connectOne({all.front(), static_cast<uint16_t>(Port & 0xFFFF)}, watch);
        else
            race(all, watch);
    } catch (...) {
        try {
            CloseConnection();
        } catch (...) {
        }
        throw;
    }
}

void TIdTCPClient::setOptions() {
    if (!UseNagle)
        m_socket.SetNoDelay();
    if (KeepAlive)
        m_socket.SetKeepAlive();
    if (OOBInline)
        m_socket.SetOOBInline();
}

void TIdTCPClient::connectOne(const sockets::Endpoint& target, TIdStackSocketHandle watch) {
    m_socket.AllocateSocket(sockets::Blocking::kDoesNotBlock, target.address.family);
    // A bind to every local address and port 0 is what connect() does by
    // itself; only a given address needs the call. The system still chooses
    // the local port, but at connect time (where it can), so that ports in
    // TIME_WAIT towards other targets do not run the range dry.
    if (!BoundIP.empty()) {
        (void)sockets::setBindAddressNoPort(SocketHandle()); // a saving, where it works
        m_socket.Bind(BoundIP, 0);
    }
    setOptions();
    if (!sockets::connect(SocketHandle(), target, watch, wakeHandle()))
        RaiseLastSocketError();
    m_socket.SetPeer(target);
}

// Every connect of the race waits in one call, with the stop's watch and
// wake, so that a stop ends them all at once.
void TIdTCPClient::race(const std::vector<sockets::IpAddress>& addresses,
                        TIdStackSocketHandle watch) {
    const uint16_t port = static_cast<uint16_t>(Port & 0xFFFF);
    Attempts underWay;
    LastFailure failure;
    size_t next = 0;
    Clock::time_point nextStart = Clock::now();
    const auto startNext = [&] {
        const size_t index = next++;
        const sockets::Endpoint target{addresses[index], port};
        const sockets::Socket s =
            sockets::createTcp(sockets::Blocking::kDoesNotBlock, target.address.family);
        if (s == sockets::kInvalidSocket) {
            failure.Note(index, sockets::lastError());
            return;
        }
        bool started = true;
        if (!BoundIP.empty()) {
            (void)sockets::setBindAddressNoPort(s);
            started = sockets::bind(s, MakeEndpoint(BoundIP, 0));
        }
        started = started && sockets::startConnect(s, target);
        if (!started) {
            failure.Note(index, sockets::lastError());
            sockets::close(s);
            return;
        }
        underWay.Add(s, index);
        nextStart = Clock::now() + std::chrono::milliseconds(kNextAddressDelayMs);
    };
    for (;;) {
        const bool moreLeft = next < addresses.size();
        if (moreLeft && (underWay.Empty() || Clock::now() >= nextStart)) {
            startNext();
            continue;
        }
        if (underWay.Empty())
            RaiseSocketError(failure.error);
        int timeoutMs = sockets::kNoTimeLimit;
        if (moreLeft)
            timeoutMs = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(nextStart - Clock::now())
                           .count() +
                       1));
        std::vector<sockets::Socket> finished = underWay.Sockets();
        if (sockets::waitConnects(finished, timeoutMs, watch, wakeHandle()) < 0)
            RaiseLastSocketError();
        for (const sockets::Socket s : finished) {
            const size_t index = underWay.Release(s);
            if (sockets::finishConnect(s)) {
                m_socket.TakeHandle(s); // the others close with underWay
                m_socket.SetPeer({addresses[index], port});
                setOptions();
                return;
            }
            failure.Note(index, sockets::lastError());
            sockets::close(s);
        }
    }
}
