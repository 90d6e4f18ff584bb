// A UDP mapping's flow, on its own thread: the lookup of its target, the
// connect to an address of it (the next one when the first is refused
// before it answers), the target's answers back to the client, and the end.

#include "engine/IdMappedPortUDPFlow.h"

#include "net/IdException.h"
#include "net/IdResolveHost.h"
#include "net/IdSocketErrors.h"

#include <algorithm>
#include <optional>

namespace {

// A receive area longer than any datagram, so that none is ever cut.
constexpr size_t kAreaSize = 65536;
// The most datagrams taken off the target's socket after one wait.
constexpr int kReceivesPerPass = 64;

} // namespace

bool TIdMappedPortUDP::Flow::targetPortUnreachable(int code) {
    return code == IdErrors::kECONNREFUSED || code == IdErrors::kECONNRESET;
}

// On the flow's own thread. The lookup runs without the server's hold: a
// stop may let go of the flow meanwhile, and then the server may be gone.
void TIdMappedPortUDP::runFlow(std::shared_ptr<Flow> flow) {
    const TMappedPortSettings& settings = *flow->settings;
    std::optional<TConnectionEnd> failed;
    sockets::Socket s = sockets::kInvalidSocket;
    sockets::Endpoint target;
    std::vector<sockets::IpAddress> addresses;
    size_t next = 0;
    try {
        addresses = IdLookup::ResolveHostAll(settings.MappedHost);
    } catch (...) {
        failed = TConnectionEnd::LookupFailed;
    }
    if (!failed)
        s = connectTarget(addresses, next, settings.MappedPort, target);
    if (!failed && s == sockets::kInvalidSocket)
        failed = TConnectionEnd::TargetUnreachable;
    {
        std::lock_guard flowLock(flow->lock);
        if (flow->state == Flow::State::kLetGo) {
            if (s != sockets::kInvalidSocket)
                sockets::close(s);
            return;
        }
        flow->state = Flow::State::kRunning;
        if (!failed) {
            flow->target = IdLookup::EndpointText(target);
            flow->socket = s;
            flow->addresses = std::move(addresses);
            flow->nextAddress = next;
            flow->keeping = next < flow->addresses.size();
            for (std::string& datagram : flow->pending) {
                flow->sendLocked(datagram.data(), datagram.size());
                if (flow->keeping)
                    flow->kept.push_back(std::move(datagram));
            }
        }
        flow->pending.clear();
        flow->pending.shrink_to_fit();
        if (!flow->keeping)
            flow->server->stopKeepingLocked(*flow);
        if (failed && s != sockets::kInvalidSocket)
            sockets::close(s);
    }
    TIdMappedPortUDP& server = *flow->server;
    TConnectionEnd end = TConnectionEnd::Stopped;
    if (!failed)
        end = server.relayFlow(*flow);
    else if (!flow->stop)
        end = *failed;
    server.endFlow(*flow, end);
}

// The target's addresses in the order that a stream's connect tries them:
// the first that the system gives a route to (a datagram's connect sends
// nothing, so a closed port shows only at the first answer).
sockets::Socket TIdMappedPortUDP::connectTarget(const std::vector<sockets::IpAddress>& addresses,
                                                size_t& next, int32_t port,
                                                sockets::Endpoint& target) {
    while (next < addresses.size()) {
        const sockets::IpAddress& address = addresses[next++];
        target = {address, static_cast<uint16_t>(port & 0xFFFF)};
        const sockets::Socket s = sockets::createUdp(address.family);
        if (s == sockets::kInvalidSocket)
            continue;
        if (sockets::connectDatagram(s, target))
            return s;
        sockets::close(s);
    }
    return sockets::kInvalidSocket;
}

// The wake is made anew, since the one that woke the flow for the refusal
// stays signalled on Winsock.
bool TIdMappedPortUDP::tryNextAddress(Flow& flow) {
    if (flow.answered)
        return false;
    std::lock_guard flowLock(flow.lock);
    if (flow.stop)
        return false;
    std::unique_ptr<TIdWake> wake;
    sockets::Endpoint target;
    sockets::Socket s = sockets::kInvalidSocket;
    try {
        wake = std::make_unique<TIdWake>();
        s = connectTarget(flow.addresses, flow.nextAddress, flow.settings->MappedPort, target);
    } catch (const EIdException&) {
    }
    if (s == sockets::kInvalidSocket) {
        stopKeepingLocked(flow);
        return false;
    }
    sockets::close(flow.socket);
    flow.socket = s;
    flow.wake = std::move(wake);
    flow.target = IdLookup::EndpointText(target);
    flow.refused = false;
    flow.keeping = flow.nextAddress < flow.addresses.size();
    for (const std::string& datagram : flow.kept)
        flow.sendLocked(datagram.data(), datagram.size());
    if (!flow.keeping)
        stopKeepingLocked(flow);
    return true;
}

void TIdMappedPortUDP::stopKeepingLocked(Flow& flow) {
    flow.keeping = false;
    flow.kept.clear();
    flow.kept.shrink_to_fit();
    m_waitingBytes -= flow.heldBytes;
    flow.heldBytes = 0;
}

// Waits for the target's datagrams, or for the idle time to pass since the
// last datagram either way; the client's come through the listener. The
// flow's socket and wake change only on this thread.
TConnectionEnd TIdMappedPortUDP::relayFlow(Flow& flow) {
    const std::unique_ptr<char[]> area = std::make_unique_for_overwrite<char[]>(kAreaSize);
    const Clock::duration idle = std::chrono::seconds(std::max(flow.settings->IdleSeconds, 1));
    std::vector<sockets::Socket> readable;
    std::vector<sockets::Socket> failures;
    for (;;) {
        if (flow.stop)
            return TConnectionEnd::Stopped;
        if (flow.refused && !tryNextAddress(flow))
            return flow.stop ? TConnectionEnd::Stopped : TConnectionEnd::TargetRefused;
        const Clock::duration quiet =
            Clock::now().time_since_epoch() - Clock::duration(flow.lastActivity.load());
        if (quiet >= idle)
            return TConnectionEnd::Idle;
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(idle - quiet).count();
        readable.assign(1, flow.socket);
        failures.clear();
        if (sockets::pollReadable(readable, failures, static_cast<int>(waitMs),
                                  flow.wake->Handle()) <= 0)
            continue;
        for (int i = 0; i < kReceivesPerPass; ++i) {
            const long received =
                sockets::receiveDatagram(flow.socket, area.get(), kAreaSize, nullptr);
            if (flow.stop)
                return TConnectionEnd::Stopped;
            if (flow.refused)
                break; // the listener's send was refused, and shut the socket down
            if (received < 0) {
                const int code = sockets::lastError();
                if (code == IdErrors::kEWOULDBLOCK)
                    break;
                if (!Flow::targetPortUnreachable(code))
                    return TConnectionEnd::TargetUnreachable;
                flow.refused = true;
                break;
            }
            flow.lastActivity = Flow::ticksNow();
            answer(flow, area.get(), static_cast<size_t>(received));
        }
    }
}

// Sent from the mapping's own socket and from the address that the client
// wrote to, so that the client hears the answer from where it asked.
void TIdMappedPortUDP::answer(Flow& flow, const char* bytes, size_t size) {
    sockets::LocalAddress local;
    {
        std::lock_guard flowLock(flow.lock);
        if (!flow.answered)
            stopKeepingLocked(flow);
        local = flow.local;
    }
    flow.answered = true;
    if (sockets::sendDatagram(flow.listening, bytes, size, &flow.client, &local) >= 0)
        flow.targetToClient += size;
}

// The flow leaves the table before its socket closes, so that the listener
// never sends on a closed one; the last step tells the stop, after which the
// thread touches the server no more.
void TIdMappedPortUDP::endFlow(Flow& flow, TConnectionEnd end) {
    {
        std::lock_guard lock(m_lock);
        const auto found = m_flows.find(flow.client);
        if (found != m_flows.end() && found->second.get() == &flow)
            m_flows.erase(found);
    }
    sockets::Socket s;
    {
        std::lock_guard flowLock(flow.lock);
        s = flow.socket;
        flow.socket = sockets::kInvalidSocket;
        stopKeepingLocked(flow);
    }
    if (s != sockets::kInvalidSocket)
        sockets::close(s);
    if (flow.settings->Log)
        flow.settings->Log->Add(flow.record(end));
    std::lock_guard lock(m_lock);
    --m_running;
    m_flowsGone.notify_all();
}
