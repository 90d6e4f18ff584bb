// The UDP mapping's table of flows, on the listener's thread: each client's
// datagram to its flow or to a new one, within the bounds of flows and of
// the bytes that wait, and the refusal of the clients that AllowFrom does
// not admit.

#include "engine/IdMappedPortUDP.h"

#include "engine/IdMappedPortUDPFlow.h"
#include "net/IdException.h"
#include "net/Thread.h"

namespace {

// Stack of a flow's thread: thousands of them must fit.
constexpr size_t kFlowStackSize = 256 * 1024;

} // namespace

// FNV-1a over the client's family, address, zone and port.
size_t TIdMappedPortUDP::EndpointHash::operator()(const sockets::Endpoint& endpoint) const {
    uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    };
    mix(static_cast<uint64_t>(endpoint.address.family), 1);
    for (const uint8_t byte : endpoint.address.bytes)
        mix(byte, 1);
    mix(endpoint.address.scope, 4);
    mix(endpoint.port, 2);
    return static_cast<size_t>(hash);
}

size_t TIdMappedPortUDP::FlowCount() const {
    std::lock_guard lock(m_lock);
    return m_running;
}

// A refused client gets no flow and no lookup, and a line of the log at
// most once per interval for its address.
void TIdMappedPortUDP::deliver(sockets::Socket listening, const sockets::Endpoint& from,
                               const sockets::LocalAddress& to, const char* bytes, size_t size) {
    std::lock_guard lock(m_lock);
    const auto found = m_flows.find(from);
    if (found != m_flows.end()) {
        deliverLocked(*found->second, to, bytes, size);
        return;
    }
    if (m_stopping)
        return;
    const std::shared_ptr<const TMappedPortSettings> current = settings();
    if (current->AllowFrom && !current->AllowFrom->Allows(from.address)) {
        const auto now = Clock::now();
        if (!m_refused.Add(from, now, *current))
            m_refusedDrops.Add(now, NoticeInterval, *current);
        return;
    }
    const std::shared_ptr<Flow> flow = newFlowLocked(listening, from);
    if (flow)
        deliverLocked(*flow, to, bytes, size);
}

// Before its target is connected a flow keeps the client's datagrams, and
// before its target answers it keeps what it sends to send it again to the
// next address: all flows together within WaitingBytes.
void TIdMappedPortUDP::deliverLocked(Flow& flow, const sockets::LocalAddress& to, const char* bytes,
                                     size_t size) {
    std::lock_guard flowLock(flow.lock);
    flow.lastActivity = Flow::ticksNow();
    if (to.known)
        flow.local = to;
    const bool room = m_waitingBytes.load() + size <= WaitingBytes;
    if (flow.state == Flow::State::kLookup) {
        if (flow.pending.size() >= kPendingDatagrams)
            return;
        if (!room) {
            m_waitingDrops.Add(Clock::now(), NoticeInterval, *flow.settings);
            return;
        }
        flow.pending.emplace_back(bytes, size);
        m_waitingBytes += size;
        flow.heldBytes += size;
        return;
    }
    if (flow.socket == sockets::kInvalidSocket)
        return;
    if (flow.keeping && room && flow.kept.size() < kPendingDatagrams) {
        flow.kept.emplace_back(bytes, size);
        m_waitingBytes += size;
        flow.heldBytes += size;
    }
    flow.sendLocked(bytes, size);
    if (flow.refused)
        flow.wakeUp();
}

std::shared_ptr<TIdMappedPortUDP::Flow>
TIdMappedPortUDP::newFlowLocked(sockets::Socket listening, const sockets::Endpoint& from) {
    if (m_flows.size() >= MaxFlows) {
        m_flowDrops.Add(Clock::now(), NoticeInterval, *settings());
        return nullptr;
    }
    auto flow = std::make_shared<Flow>();
    try {
        flow->wake = std::make_unique<TIdWake>();
    } catch (const EIdException&) {
        return nullptr; // no socket for the wake: dropped, as with no room
    }
    flow->server = this;
    flow->client = from;
    flow->settings = settings();
    flow->listening = listening;
    flow->began = std::chrono::system_clock::now();
    flow->started = Clock::now();
    flow->lastActivity = Flow::ticksNow(); // before its thread looks at it
    auto* handed = new std::shared_ptr<Flow>(flow);
    m_flows.emplace(from, flow);
    ++m_running;
    const auto main = [](void* argument) {
        std::unique_ptr<std::shared_ptr<Flow>> owned(static_cast<std::shared_ptr<Flow>*>(argument));
        runFlow(std::move(*owned));
    };
    if (!threads::startDetached(main, handed, kFlowStackSize)) {
        delete handed;
        m_flows.erase(from);
        --m_running;
        return nullptr;
    }
    return flow;
}
