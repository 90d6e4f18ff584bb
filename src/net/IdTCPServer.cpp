#include "net/IdTCPServer.h"

#include "net/IdException.h"
#include "net/IdSocketErrors.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <system_error>

TIdTCPServer::TIdTCPServer() = default;

TIdTCPServer::~TIdTCPServer() {
    ShutdownServer();
}

void TIdTCPServer::SetActive(bool value) {
    if (value == m_active)
        return;
    if (value)
        startServer();
    else
        stopServer();
    m_active = value;
}

int32_t TIdTCPServer::BoundPort() const {
    return Bindings.empty() ? m_defaultBinding.LocalPort() : Bindings.front()->LocalPort();
}

size_t TIdTCPServer::PeerThreadCount() const {
    std::lock_guard lock(m_peerLock);
    return m_peerThreads.size();
}

// A server is one port: where an endpoint after the first asks for port 0,
// it listens on the port that the system gave the first one, so that
// "127.0.0.1, ::1" on port 0 are one server on both families.
void TIdTCPServer::openListening(TIdSocketHandle& endpoint) {
    const int32_t port = endpoint.Port == 0 && &endpoint != m_endpoints.front()
                             ? m_endpoints.front()->LocalPort()
                             : endpoint.Port;
    const sockets::Endpoint local = MakeEndpoint(endpoint.IP, port);
    endpoint.AllocateSocket(sockets::Blocking::kBlocks, local.address.family);
    // Every IPv6 listener takes IPv6 alone, on both platforms: Linux would
    // otherwise take the port's IPv4 clients too (it is dual-stack by
    // default, Windows is not), so that "0.0.0.0, ::" would clash with
    // itself, and an IPv4 client would come as an IPv4-mapped address.
    if (!local.address.IsV4())
        endpoint.SetV6Only();
    endpoint.SetReuseAddress();
    if (KeepAlive)
        endpoint.SetKeepAlive();
    if (OOBInline)
        endpoint.SetOOBInline();
    endpoint.Bind(endpoint.IP, port);
    endpoint.Listen(sockets::kLongestBacklog);
}

void TIdTCPServer::startServer() {
    m_endpoints.clear();
    if (Bindings.empty()) {
        m_defaultBinding.IP.clear();
        m_defaultBinding.Port = m_defaultPort;
        m_endpoints.push_back(&m_defaultBinding);
    } else {
        for (auto& binding : Bindings)
            m_endpoints.push_back(binding.get());
    }
    // The first failing step ends the start, and closes every endpoint: a
    // port left listening would take clients that nobody accepts.
    try {
        for (TIdSocketHandle* endpoint : m_endpoints)
            openListening(*endpoint);
        // Signalled once, at the stop: a fresh one for every start.
        m_acceptWake = MakeWake();
        if (!ThreadMgr) {
            ThreadMgr = std::make_shared<TIdThreadMgrDefault>();
            m_madeThreadMgr = true;
        }
        m_listenerStop.store(false);
        m_stopRequested = false;
        try {
            m_listener = std::thread(&TIdTCPServer::listenerLoop, this, ThreadMgr);
        } catch (const std::system_error&) {
            throw EIdSocketError(IdErrors::kENOBUFS);
        }
    } catch (...) {
        for (TIdSocketHandle* endpoint : m_endpoints)
            endpoint->CloseSocket();
        m_acceptWake.reset();
        if (m_madeThreadMgr) {
            ThreadMgr.reset();
            m_madeThreadMgr = false;
        }
        throw;
    }
}

std::unique_ptr<TIdWake> TIdTCPServer::MakeWake() {
    return std::make_unique<TIdWake>();
}

void TIdTCPServer::RequestStop() {
    if (!m_active || m_stopRequested)
        return;
    m_stopRequested = true;
    {
        std::lock_guard lock(m_listenerLock);
        m_listenerStop.store(true);
    }
    m_listenerWake.notify_all();
    // Shut the listening sockets down rather than closing them: that wakes
    // the listener's wait at once (on POSIX; elsewhere its wake does), and
    // the listener closes them itself.
    for (TIdSocketHandle* endpoint : m_endpoints)
        endpoint->Abort();
    if (m_acceptWake)
        m_acceptWake->Signal();
    closeInboundConnections();
}

void TIdTCPServer::stopServer() {
    RequestStop();
    waitForPeerThreads();
    if (m_madeThreadMgr) {
        ThreadMgr.reset();
        m_madeThreadMgr = false;
    }
    if (m_listener.joinable())
        m_listener.join();
    m_acceptWake.reset();
}

void TIdTCPServer::closeInboundConnections() {
    std::lock_guard lock(m_peerLock);
    for (TIdPeerThread* thread : m_peerThreads)
        thread->Abort();
}

// Ends as soon as the last connection thread has left the list, which wakes
// it, and at the latest after TerminateWaitTime rounded down to whole checks
// (no wait at all below one check). A thread in a name lookup, which nothing
// interrupts, is let go of rather than waited for: its connection is shut
// down already, and it ends on its own when the lookup returns. It looks
// again at every check, for a thread that has just gone out into a lookup.
void TIdTCPServer::waitForPeerThreads() {
    const auto deadline = std::chrono::steady_clock::now() + longestPeerWait();
    // the manager of this start: the threads of earlier ones are the
    // destruction's
    const std::vector<std::shared_ptr<TIdThreadMgr>> managers{ThreadMgr};
    while (letGoOfThreadsOutside(managers) && std::chrono::steady_clock::now() < deadline) {
        std::unique_lock lock(m_peerLock);
        m_peersGone.wait_until(lock,
                               std::min(deadline, std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(kStopCheckMs)),
                               [this] { return m_peerThreads.empty(); });
    }
}

std::chrono::milliseconds TIdTCPServer::longestPeerWait() const {
    return std::chrono::milliseconds(std::max(0, TerminateWaitTime / kStopCheckMs) * kStopCheckMs);
}

void TIdTCPServer::ShutdownServer() {
    if (m_destroying)
        return;
    m_destroying = true;
    SetActive(false);
    closeInboundConnections();
    // The stop's wait once more, which looks before it waits and ends as soon
    // as no thread is left in the server: one still in a name lookup, which
    // nothing interrupts, is let go of rather than waited for. It looks again
    // at every check, for a thread that has just gone out into a lookup.
    const auto deadline = std::chrono::steady_clock::now() + longestPeerWait();
    while (letGoOfAllThreadsOutside() && std::chrono::steady_clock::now() < deadline) {
        std::unique_lock lock(m_peerLock);
        m_peersGone.wait_until(lock,
                               std::min(deadline, std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(kStopCheckMs)),
                               [this] { return m_peerThreads.empty(); });
    }
    // A thread still in the server has been shut down and ends in a moment;
    // it may touch the server until then, so it is waited for.
    while (letGoOfAllThreadsOutside()) {
        std::unique_lock lock(m_peerLock);
        m_peersGone.wait_for(lock, std::chrono::milliseconds(kStopCheckMs),
                             [this] { return m_peerThreads.empty(); });
    }
    m_defaultBinding.CloseSocket();
    for (auto& binding : Bindings)
        binding->CloseSocket();
}

bool TIdTCPServer::letGoOfAllThreadsOutside() {
    // Every listener has ended, so each thread on the list has its manager.
    std::vector<std::shared_ptr<TIdThreadMgr>> managers;
    {
        std::lock_guard lock(m_peerLock);
        for (TIdPeerThread* thread : m_peerThreads)
            if (thread->Manager() &&
                std::find(managers.begin(), managers.end(), thread->Manager()) == managers.end())
                managers.push_back(thread->Manager());
    }
    return letGoOfThreadsOutside(managers);
}

bool TIdTCPServer::letGoOfThreadsOutside(
    const std::vector<std::shared_ptr<TIdThreadMgr>>& managers) {
    // Without the list's lock, which no code holds together with a manager's.
    // A thread let go of may end and free itself before the list drops it,
    // so the list drops it by value, without a look at the thread.
    std::vector<TIdThreadMgr::LetGo> abandoned;
    for (const auto& manager : managers) {
        if (!manager)
            continue;
        std::vector<TIdThreadMgr::LetGo> some = manager->LetGoOfThreadsOutside(*this);
        std::move(some.begin(), some.end(), std::back_inserter(abandoned));
    }
    for (const TIdThreadMgr::LetGo& letGo : abandoned) {
        {
            std::lock_guard lock(m_peerLock);
            m_peerThreads.remove(letGo.thread);
        }
        if (letGo.onLetGo) {
            try {
                letGo.onLetGo();
            } catch (...) {
                // what a connection's end does stays with that connection
            }
        }
    }
    std::lock_guard lock(m_peerLock);
    return !m_peerThreads.empty();
}

void TIdTCPServer::listenerLoop(std::shared_ptr<TIdThreadMgr> manager) {
    std::vector<TIdStackSocketHandle> ready;
    std::vector<TIdStackSocketHandle> noFailures;
    int backOffMs = 0;
    while (!m_listenerStop.load()) {
        ready.clear();
        for (TIdSocketHandle* endpoint : m_endpoints)
            ready.push_back(endpoint->Handle());
        noFailures.clear();
        int result =
            GStack().SelectReadable(ready, kListenerWaitMs, noFailures, m_acceptWake->Handle());
        if (result <= 0 || m_listenerStop.load())
            continue;
        for (TIdSocketHandle* endpoint : m_endpoints) {
            if (std::find(ready.begin(), ready.end(), endpoint->Handle()) == ready.end())
                continue;
            try {
                // Take every connection that is pending (up to a pass's
                // worth), so that the queue is empty again before the next
                // burst arrives.
                for (int taken = 0; taken < kAcceptsPerPass && !m_listenerStop.load(); ++taken)
                    if (!acceptOne(*endpoint, manager))
                        break;
                backOffMs = 0;
            } catch (const EIdSocketError& e) {
                // Out of descriptors or memory: the pending connection stays
                // queued, so wait a little before trying again.
                if (e.ErrorCode() == IdErrors::kEMFILE || e.ErrorCode() == IdErrors::kENOBUFS)
                    backOff(backOffMs);
            } catch (const std::bad_alloc&) {
                backOff(backOffMs);
            } catch (...) {
                // One connection's failure never ends the listener.
            }
        }
    }
    for (TIdSocketHandle* endpoint : m_endpoints)
        endpoint->CloseSocket();
}

void TIdTCPServer::backOff(int& delayMs) {
    delayMs = std::clamp(delayMs * 2, 10, kListenerWaitMs);
    std::unique_lock lock(m_listenerLock);
    m_listenerWake.wait_for(lock, std::chrono::milliseconds(delayMs),
                            [this] { return m_listenerStop.load(); });
}

bool TIdTCPServer::acceptOne(TIdSocketHandle& binding,
                             const std::shared_ptr<TIdThreadMgr>& manager) {
    auto connection = std::make_unique<TIdTCPServerConnection>(this);
    if (!connection->Socket().Accept(binding.Handle()))
        return false;
    // Whatever fails from here to the thread's start (memory that runs out
    // included) closes this one connection and undoes what was done for it;
    // the listener then decides how to go on.
    TIdPeerThread* thread = nullptr;
    std::optional<PeerEntry> entry;
    try {
        thread = manager->GetThread();
        thread->InboundConnection = std::move(connection);
        thread->InboundConnection->WakeWith(&thread->Wake());
        entry = addPeerThread(thread);
        manager->StartThread(
            thread, *this, [this, place = *entry](TIdPeerThread& peer) { runPeer(peer, place); },
            manager);
    } catch (...) {
        if (thread) {
            manager->ReleaseThread(thread);
            if (entry)
                removePeerThread(*entry);
            delete thread; // closes the connection
        }
        throw;
    }
    return true;
}

TIdTCPServer::PeerEntry TIdTCPServer::addPeerThread(TIdPeerThread* thread) {
    std::lock_guard lock(m_peerLock);
    const PeerEntry entry = m_peerThreads.insert(m_peerThreads.end(), thread);
    // Accepted in the listener's last pass, after the stop shut the others
    // down: shut this one down as well.
    if (m_listenerStop.load())
        thread->Abort();
    return entry;
}

// Each place is left once: by the end of its thread's run, or by a start
// that failed. A thread that the destruction let go of was dropped by value
// and never comes back to leave its place.
void TIdTCPServer::removePeerThread(PeerEntry entry) {
    std::lock_guard lock(m_peerLock);
    m_peerThreads.erase(entry);
    if (m_peerThreads.empty())
        m_peersGone.notify_all();
}

void TIdTCPServer::runPeer(TIdPeerThread& thread, PeerEntry entry) {
    try {
        PeerConnect(thread);
        do {
            try {
                if (!PeerExecute(thread))
                    throw EIdNoExecuteSpecified();
            } catch (const EIdSocketError& e) {
                if (e.ErrorCode() == IdErrors::kECONNABORTED ||
                    e.ErrorCode() == IdErrors::kECONNRESET)
                    thread.InboundConnection->CloseConnection();
            } catch (const EIdClosedSocket&) {
            }
        } while (thread.InboundConnection->IsConnected());
    } catch (const TIdPeerThread::Abandoned&) {
        throw; // the server may be gone: not one more touch of it
    } catch (...) {
        // Whatever ends a connection stays with that connection.
    }
    try {
        PeerDisconnect(thread);
    } catch (...) {
    }
    if (thread.Manager())
        thread.Manager()->ReleaseThread(&thread);
    removePeerThread(entry); // the last touch of this server
    thread.InboundConnection.reset();
}

void TIdTCPServer::PeerConnect(TIdPeerThread& AThread) {
    if (OnConnect)
        OnConnect(AThread);
}

void TIdTCPServer::PeerDisconnect(TIdPeerThread& AThread) {
    if (OnDisconnect)
        OnDisconnect(AThread);
}

bool TIdTCPServer::PeerExecute(TIdPeerThread& AThread) {
    if (!OnExecute)
        return false;
    OnExecute(AThread);
    return true;
}
