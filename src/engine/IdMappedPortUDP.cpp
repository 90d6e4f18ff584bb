// The UDP mapping's settings, its start and stop, and its listening sockets
// with the listener's wait; the table of flows is IdMappedPortUDPFlows.cpp.

#include "engine/IdMappedPortUDP.h"

#include "engine/IdMappedPortUDPFlow.h"
#include "net/IdException.h"
#include "net/IdSocketErrors.h"

#include <algorithm>
#include <climits>

namespace {

// A receive area longer than any datagram, so that none is ever cut.
constexpr size_t kAreaSize = 65536;
// The most datagrams taken off one socket after one wait, so that a busy
// client still lets the stop be seen soon.
constexpr int kReceivesPerPass = 64;

} // namespace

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
        m_flowDrops.Restart("datagrams of new clients",
                            std::to_string(MaxFlows) + " flows at once");
        m_waitingDrops.Restart("datagrams waiting for a lookup",
                               std::to_string(WaitingBytes) + " bytes at once");
        m_refusedDrops.Restart("datagrams of more refused clients",
                               std::to_string(MaxRefusedAddresses) + " refused addresses at once");
        m_refused.Restart(MaxRefusedAddresses);
    }
    m_waitingBytes = 0;
    m_stopRequested = false;
    m_listenerStop = false;
    m_listener = std::thread([this] { listenerLoop(); });
    m_active = true;
}

// A mapping is one port: an endpoint after the first that asks for port 0
// takes the port that the system gave the first, as a stream mapping's do.
void TIdMappedPortUDP::openSocket(const std::string& ip, int32_t port) {
    if (port == 0 && !m_sockets.empty())
        port = m_sockets.front()->LocalPort();
    const sockets::IpAddress address = MakeEndpoint(ip, port).address;
    const TIdStackSocketHandle s = sockets::createUdp(address.family);
    if (s == Id_INVALID_SOCKET)
        throw EIdInvalidSocket();
    auto socket = std::make_unique<TIdSocketHandle>();
    socket->TakeHandle(s);
    // "::" takes the IPv6 port alone, as a stream listener does, so that a
    // mapping on 0.0.0.0 of the same port may run beside it.
    if (address.family == sockets::Family::kIPv6)
        sockets::setV6Only(s);
    socket->Bind(ip, port);
    sockets::ignorePeerUnreachable(s);
    // A socket of every address learns which one each datagram came to, so
    // that its answer leaves from there: a client that checks its answer's
    // source (a connected socket, a resolver) takes no other. Where the
    // system cannot say, the answer leaves from the system's choice.
    if (address.IsAny())
        sockets::receiveDestinations(s, address.family);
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
        m_refused.WriteAll(Clock::now(), *settings());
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
        if (sockets::pollReadable(readable, failures, waitBeforeDue(), m_listenerWake->Handle()) >
            0) {
            for (const sockets::Socket s : readable)
                receiveFrom(s, area.get());
        }
        sayDue();
    }
}

void TIdMappedPortUDP::receiveFrom(sockets::Socket s, char* area) {
    for (int i = 0; i < kReceivesPerPass && !m_listenerStop; ++i) {
        sockets::Endpoint from;
        sockets::LocalAddress to;
        const long received = sockets::receiveDatagram(s, area, kAreaSize, &from, &to);
        if (received >= 0) {
            deliver(s, from, to, area, static_cast<size_t>(received));
            continue;
        }
        // A client that has gone (its port reported unreachable where the
        // system still does so) ends no one but itself.
        if (sockets::lastError() != IdErrors::kECONNRESET)
            return;
    }
}

// The counts of drops and the refused clients' lines are said when due,
// not only at the next datagram, which may never come.
int TIdMappedPortUDP::waitBeforeDue() {
    Clock::time_point due;
    {
        std::lock_guard lock(m_lock);
        due = std::min({m_flowDrops.Due(NoticeInterval), m_waitingDrops.Due(NoticeInterval),
                        m_refusedDrops.Due(NoticeInterval), m_refused.Due(NoticeInterval)});
    }
    if (due == Clock::time_point::max())
        return sockets::kNoTimeLimit;
    const Clock::time_point now = Clock::now();
    if (due <= now)
        return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

void TIdMappedPortUDP::sayDue() {
    const auto now = Clock::now();
    const std::shared_ptr<const TMappedPortSettings> current = settings();
    std::lock_guard lock(m_lock);
    m_flowDrops.SayDue(now, NoticeInterval, *current);
    m_waitingDrops.SayDue(now, NoticeInterval, *current);
    m_refusedDrops.SayDue(now, NoticeInterval, *current);
    m_refused.WriteDue(now, NoticeInterval, *current);
}
