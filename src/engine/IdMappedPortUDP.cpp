#include "engine/IdMappedPortUDP.h"

#include "net/IdAddressText.h"
#include "net/IdException.h"
#include "net/IdResolveHost.h"
#include "net/IdSocketErrors.h"
#include "net/Thread.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// A receive area longer than any datagram, so that none is ever cut.
constexpr size_t kAreaSize = 65536;
// The most datagrams taken off one socket after one wait, so that a busy
// client still lets the stop be seen soon.
constexpr int kReceivesPerPass = 64;
// Stack of a flow's thread: thousands of them must fit.
constexpr size_t kFlowStackSize = 256 * 1024;

using Clock = std::chrono::steady_clock;

int64_t ticksNow() {
    return Clock::now().time_since_epoch().count();
}

std::string endpointText(const sockets::Endpoint& endpoint) {
    return IdLookup::EndpointText(endpoint);
}

// What the system says of a connected datagram socket whose target's port
// is closed: ECONNREFUSED on POSIX, WSAECONNRESET on Winsock.
bool targetPortUnreachable(int code) {
    return code == IdErrors::kECONNREFUSED || code == IdErrors::kECONNRESET;
}

} // namespace

struct TIdMappedPortUDP::Flow {
    enum class State {
        kLookup,  // the target's name is being looked up: the server may let go of it
        kRunning, // the server waits for its end
        kLetGo,   // the stop let go of it in its lookup: it touches the server no more
    };

    TIdStackRef stack; // a flow that was let go closes its socket after the server is gone
    TIdMappedPortUDP* server = nullptr;
    sockets::Endpoint client;
    std::shared_ptr<const TMappedPortSettings> settings;
    sockets::Socket listening = sockets::kInvalidSocket; // the mapping's own, for the answers
    std::unique_ptr<TIdWake> wake;                       // ends the flow's wait at a stop
    std::chrono::system_clock::time_point began;
    Clock::time_point started;

    std::mutex lock;                                  // after the server's
    State state = State::kLookup;                     // guarded by lock
    std::vector<std::string> pending;                 // guarded by lock
    sockets::Socket socket = sockets::kInvalidSocket; // guarded by lock; the flow's until kRunning
    std::string target;                               // the flow's thread, before kRunning

    std::atomic<bool> stop{false};
    std::atomic<bool> refused{false};
    std::atomic<int64_t> lastActivity{0};
    std::atomic<uint64_t> clientToTarget{0};
    std::atomic<uint64_t> targetToClient{0};

    TConnectionRecord record(TConnectionEnd end) const {
        TConnectionRecord r;
        r.Began = began;
        r.Duration = Clock::now() - started;
        r.Mapping = settings->MappingName;
        r.Client = endpointText(client);
        r.Target = target;
        r.ClientToTarget = clientToTarget.load();
        r.TargetToClient = targetToClient.load();
        r.End = end;
        return r;
    }

    // Wakes the flow's wait: a shutdown on POSIX, the wake on Winsock.
    void wakeUp() {
        wake->Signal();
        if (socket != sockets::kInvalidSocket)
            sockets::shutdownBoth(socket);
    }
};

TIdMappedPortUDP::TIdMappedPortUDP() : m_settings(std::make_shared<TMappedPortSettings>()) {}

TIdMappedPortUDP::~TIdMappedPortUDP() {
    if (m_active)
        stopServer();
}

std::shared_ptr<const TMappedPortSettings> TIdMappedPortUDP::settings() const {
    std::lock_guard lock(m_settingsLock);
    return m_settings;
}

template <typename Change> void TIdMappedPortUDP::changeSettings(Change change) {
    std::lock_guard lock(m_settingsLock);
    auto changed = std::make_shared<TMappedPortSettings>(*m_settings);
    change(*changed);
    m_settings = std::move(changed);
}

void TIdMappedPortUDP::SetSettings(const TMappedPortSettings& settings) {
    auto copy = std::make_shared<const TMappedPortSettings>(settings);
    std::lock_guard lock(m_settingsLock);
    m_settings = std::move(copy);
}

void TIdMappedPortUDP::SetMappedHost(const std::string& host) {
    changeSettings([&](TMappedPortSettings& s) { s.MappedHost = host; });
}

void TIdMappedPortUDP::SetMappedPort(int32_t port) {
    changeSettings([&](TMappedPortSettings& s) { s.MappedPort = port; });
}

void TIdMappedPortUDP::SetAllowFrom(const AllowList& list) {
    auto copy = list.Empty() ? nullptr : std::make_shared<const AllowList>(list);
    changeSettings([&](TMappedPortSettings& s) { s.AllowFrom = std::move(copy); });
}

void TIdMappedPortUDP::SetConnectionLog(std::shared_ptr<TConnectionSink> log) {
    changeSettings([&](TMappedPortSettings& s) { s.Log = std::move(log); });
}

void TIdMappedPortUDP::SetMappingName(const std::string& name) {
    changeSettings([&](TMappedPortSettings& s) { s.MappingName = name; });
}

void TIdMappedPortUDP::SetIdleSeconds(int32_t seconds) {
    changeSettings([&](TMappedPortSettings& s) { s.IdleSeconds = seconds; });
}

void TIdMappedPortUDP::SetActive(bool value) {
    if (value == m_active)
        return;
    if (value)
        startServer();
    else
        stopServer();
}

int32_t TIdMappedPortUDP::BoundPort() const {
    return m_sockets.empty() ? 0 : m_sockets.front()->LocalPort();
}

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

// One datagram socket per endpoint: every IPv4 address at DefaultPort, or
// each address of the list.
void TIdMappedPortUDP::startServer() {
    m_listenerWake = std::make_unique<TIdWake>();
    try {
        if (Bindings.empty())
            openSocket("", m_defaultPort);
        for (const std::unique_ptr<TIdSocketHandle>& binding : Bindings)
            openSocket(binding->IP, binding->Port);
    } catch (...) {
        m_sockets.clear();
        m_listenerWake.reset();
        throw;
    }
    {
        std::lock_guard lock(m_lock);
        m_stopping = false;
        m_unsaid = 0;
        m_noticeGiven = false;
    }
    m_dropped = 0;
    m_stopRequested = false;
    m_listenerStop = false;
    m_listener = std::thread([this] { listenerLoop(); });
    m_active = true;
}

void TIdMappedPortUDP::openSocket(const std::string& ip, int32_t port) {
    const sockets::Family family = MakeEndpoint(ip, port).address.family;
    const TIdStackSocketHandle s = sockets::createUdp(family);
    if (s == Id_INVALID_SOCKET)
        throw EIdInvalidSocket();
    auto socket = std::make_unique<TIdSocketHandle>();
    socket->TakeHandle(s);
    // "::" takes the IPv6 port alone, as a stream listener does, so that a
    // mapping on 0.0.0.0 of the same port may run beside it.
    if (family == sockets::Family::kIPv6)
        sockets::setV6Only(s);
    socket->Bind(ip, port);
    sockets::ignorePeerUnreachable(s);
    m_sockets.push_back(std::move(socket));
}

// The listener and every flow are told at once; a flow still in its lookup
// is let go of (its line written now), since nothing interrupts a lookup.
void TIdMappedPortUDP::RequestStop() {
    if (!m_active || m_stopRequested)
        return;
    m_stopRequested = true;
    m_listenerStop = true;
    m_listenerWake->Signal();
    for (const std::unique_ptr<TIdSocketHandle>& socket : m_sockets)
        socket->Abort(); // wakes the listener's wait on POSIX
    std::vector<TConnectionRecord> letGo;
    std::shared_ptr<TConnectionSink> log;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        for (auto it = m_flows.begin(); it != m_flows.end();) {
            Flow& flow = *it->second;
            std::lock_guard flowLock(flow.lock);
            if (flow.state != Flow::State::kLookup) {
                flow.stop = true;
                flow.wakeUp();
                ++it;
                continue;
            }
            flow.state = Flow::State::kLetGo;
            --m_running;
            if (flow.settings->Log) {
                log = flow.settings->Log;
                letGo.push_back(flow.record(TConnectionEnd::Stopped));
            }
            it = m_flows.erase(it);
        }
        m_flowsGone.notify_all();
    }
    for (TConnectionRecord& record : letGo)
        log->Add(std::move(record));
}

void TIdMappedPortUDP::stopServer() {
    RequestStop();
    if (m_listener.joinable())
        m_listener.join();
    {
        std::unique_lock lock(m_lock);
        m_flowsGone.wait(lock, [this] { return m_running == 0; });
        m_flows.clear();
    }
    m_sockets.clear();
    m_listenerWake.reset();
    m_active = false;
}

void TIdMappedPortUDP::listenerLoop() {
    const std::unique_ptr<char[]> area = std::make_unique_for_overwrite<char[]>(kAreaSize);
    std::vector<sockets::Socket> all;
    for (const std::unique_ptr<TIdSocketHandle>& socket : m_sockets)
        all.push_back(socket->Handle());
    std::vector<sockets::Socket> readable;
    std::vector<sockets::Socket> failures;
    while (!m_listenerStop) {
        readable = all;
        failures.clear();
        if (sockets::pollReadable(readable, failures, sockets::kNoTimeLimit,
                                  m_listenerWake->Handle()) <= 0)
            continue;
        for (const sockets::Socket s : readable)
            receiveFrom(s, area.get());
    }
}

void TIdMappedPortUDP::receiveFrom(sockets::Socket s, char* area) {
    for (int i = 0; i < kReceivesPerPass && !m_listenerStop; ++i) {
        sockets::Endpoint from;
        const long received = sockets::receiveDatagram(s, area, kAreaSize, &from);
        if (received >= 0) {
            deliver(s, from, area, static_cast<size_t>(received));
            continue;
        }
        // A client that has gone (its port reported unreachable where the
        // system still does so) ends no one but itself.
        if (sockets::lastError() != IdErrors::kECONNRESET)
            return;
    }
}

void TIdMappedPortUDP::deliver(sockets::Socket listening, const sockets::Endpoint& from,
                               const char* bytes, size_t size) {
    std::shared_ptr<const TMappedPortSettings> refusing;
    {
        std::lock_guard lock(m_lock);
        const auto found = m_flows.find(from);
        std::shared_ptr<Flow> flow = found != m_flows.end() ? found->second : nullptr;
        if (!flow) {
            if (m_stopping)
                return;
            std::shared_ptr<const TMappedPortSettings> current = settings();
            if (current->AllowFrom && !current->AllowFrom->Allows(from.address)) {
                refusing = std::move(current);
            } else {
                flow = newFlowLocked(listening, from);
                if (!flow)
                    return;
            }
        }
        if (flow) {
            std::lock_guard flowLock(flow->lock);
            flow->lastActivity = ticksNow();
            if (flow->state == Flow::State::kLookup) {
                if (flow->pending.size() < kPendingDatagrams)
                    flow->pending.emplace_back(bytes, size);
                return;
            }
            if (flow->socket == sockets::kInvalidSocket)
                return;
            if (sockets::sendDatagram(flow->socket, bytes, size, nullptr) >= 0) {
                flow->clientToTarget += size;
            } else if (targetPortUnreachable(sockets::lastError())) {
                flow->refused = true;
                flow->wakeUp();
            }
            return;
        }
    }
    addNotAllowed(from, *refusing);
}

// A refused client gets a line for each datagram, as a refused connection
// does, and nothing else: no flow, no lookup.
void TIdMappedPortUDP::addNotAllowed(const sockets::Endpoint& from,
                                     const TMappedPortSettings& current) {
    if (!current.Log)
        return;
    TConnectionRecord record;
    record.Began = std::chrono::system_clock::now();
    record.Mapping = current.MappingName;
    record.Client = endpointText(from);
    record.End = TConnectionEnd::NotAllowed;
    current.Log->Add(std::move(record));
}

std::shared_ptr<TIdMappedPortUDP::Flow>
TIdMappedPortUDP::newFlowLocked(sockets::Socket listening, const sockets::Endpoint& from) {
    if (m_flows.size() >= MaxFlows) {
        sayDroppedLocked();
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
    flow->lastActivity = ticksNow(); // before its thread looks at it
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

void TIdMappedPortUDP::sayDroppedLocked() {
    ++m_dropped;
    ++m_unsaid;
    const auto now = Clock::now();
    if (m_noticeGiven && now - m_lastNotice < NoticeInterval)
        return;
    const std::shared_ptr<const TMappedPortSettings> current = settings();
    if (current->Notice)
        current->Notice(current->MappingName + ": " + std::to_string(m_unsaid) +
                        " datagrams of new clients dropped: " + std::to_string(MaxFlows) +
                        " flows at once");
    m_unsaid = 0;
    m_lastNotice = now;
    m_noticeGiven = true;
}

// On the flow's own thread. The lookup runs without the server's hold: a
// stop may let go of the flow meanwhile, and then the server may be gone.
void TIdMappedPortUDP::runFlow(std::shared_ptr<Flow> flow) {
    const TMappedPortSettings& settings = *flow->settings;
    std::optional<TConnectionEnd> failed;
    sockets::Socket s = sockets::kInvalidSocket;
    sockets::Endpoint target;
    std::vector<sockets::IpAddress> addresses;
    try {
        addresses = IdLookup::ResolveHostAll(settings.MappedHost);
    } catch (...) {
        failed = TConnectionEnd::LookupFailed;
    }
    if (!failed)
        s = connectTarget(addresses, settings.MappedPort, target);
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
            flow->target = endpointText(target);
            flow->socket = s;
            for (const std::string& datagram : flow->pending) {
                if (sockets::sendDatagram(s, datagram.data(), datagram.size(), nullptr) >= 0)
                    flow->clientToTarget += datagram.size();
            }
            flow->pending.clear();
            flow->pending.shrink_to_fit();
        } else if (s != sockets::kInvalidSocket) {
            sockets::close(s);
        }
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
                                                int32_t port, sockets::Endpoint& target) {
    for (const sockets::IpAddress& address : addresses) {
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

// Waits for the target's datagrams, or for the idle time to pass since the
// last datagram either way; the client's come through the listener.
TConnectionEnd TIdMappedPortUDP::relayFlow(Flow& flow) {
    const std::unique_ptr<char[]> area = std::make_unique_for_overwrite<char[]>(kAreaSize);
    const Clock::duration idle = std::chrono::seconds(std::max(flow.settings->IdleSeconds, 1));
    const sockets::Socket s = flow.socket; // the flow's own from here on
    std::vector<sockets::Socket> readable;
    std::vector<sockets::Socket> failures;
    for (;;) {
        if (flow.stop)
            return TConnectionEnd::Stopped;
        if (flow.refused)
            return TConnectionEnd::TargetRefused;
        const Clock::duration quiet =
            Clock::now().time_since_epoch() - Clock::duration(flow.lastActivity.load());
        if (quiet >= idle)
            return TConnectionEnd::Idle;
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(idle - quiet).count();
        readable.assign(1, s);
        failures.clear();
        if (sockets::pollReadable(readable, failures, static_cast<int>(waitMs),
                                  flow.wake->Handle()) <= 0)
            continue;
        for (int i = 0; i < kReceivesPerPass; ++i) {
            const long received = sockets::receiveDatagram(s, area.get(), kAreaSize, nullptr);
            if (flow.stop)
                return TConnectionEnd::Stopped;
            if (received < 0) {
                const int code = sockets::lastError();
                if (code == IdErrors::kEWOULDBLOCK)
                    break;
                return targetPortUnreachable(code) ? TConnectionEnd::TargetRefused
                                                   : TConnectionEnd::TargetUnreachable;
            }
            flow.lastActivity = ticksNow();
            // Sent from the mapping's own socket, so that the client hears
            // the answer from the address that it wrote to.
            if (sockets::sendDatagram(flow.listening, area.get(), static_cast<size_t>(received),
                                      &flow.client) >= 0)
                flow.targetToClient += static_cast<uint64_t>(received);
        }
    }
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
    }
    if (s != sockets::kInvalidSocket)
        sockets::close(s);
    if (flow.settings->Log)
        flow.settings->Log->Add(flow.record(end));
    std::lock_guard lock(m_lock);
    --m_running;
    m_flowsGone.notify_all();
}
