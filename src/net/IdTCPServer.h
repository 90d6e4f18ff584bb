#pragma once
// A TCP server: a listener thread accepts connections and gives each one a
// TIdPeerThread, which calls PeerConnect once, PeerExecute while the client is
// connected, then PeerDisconnect. Settings, Active and destruction: one
// controlling thread only, settings only while stopped.

#include "net/IdPeerThread.h"
#include "net/IdSocketHandle.h"
#include "net/IdStack.h"
#include "net/IdWake.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using TIdServerThreadEvent = std::function<void(TIdPeerThread& AThread)>;

class TIdTCPServer {
  public:
    TIdTCPServer();
    virtual ~TIdTCPServer();
    TIdTCPServer(const TIdTCPServer&) = delete;
    TIdTCPServer& operator=(const TIdTCPServer&) = delete;

    bool Active() const { return m_active; }
    void SetActive(bool value);

    int32_t DefaultPort() const { return m_defaultPort; }
    void SetDefaultPort(int32_t port) { m_defaultPort = port; }

    // Explicit endpoints; empty = every IPv4 address at DefaultPort.
    std::vector<std::unique_ptr<TIdSocketHandle>> Bindings;
    int32_t TerminateWaitTime = 5000;
    // Keep-alive, and urgent data kept in the stream, on every accepted
    // connection; read at each start. Each is set once on the listening
    // socket, whose accepted sockets inherit it.
    bool KeepAlive = false;
    bool OOBInline = false;
    std::shared_ptr<TIdThreadMgr> ThreadMgr;

    TIdServerThreadEvent OnConnect, OnExecute, OnDisconnect;

    // The port the first endpoint listens on (useful with DefaultPort 0).
    int32_t BoundPort() const;

    // Live connection threads (any thread).
    size_t PeerThreadCount() const;

    // Begins the stop of an active server without waiting: the listener is
    // told, and the listening sockets and every connection are shut down.
    // The stop or destruction that follows only waits for what is left, so
    // that several servers stop at the same time. Active reads true until
    // then.
    void RequestStop();

    static constexpr int kListenerWaitMs = 1000;
    // The stop's wait for its connection threads is a whole number of these.
    static constexpr int kStopCheckMs = 250;
    // The most connections that the listener accepts from one endpoint after
    // one wait, one after another while any is pending: a burst of clients
    // is taken off the accept queue in one pass, and the stop and the other
    // endpoints are still looked at again soon.
    static constexpr int kAcceptsPerPass = 64;

  protected:
    // The hooks, run on the connection's own thread.
    virtual void PeerConnect(TIdPeerThread& AThread);
    virtual void PeerDisconnect(TIdPeerThread& AThread);
    virtual bool PeerExecute(TIdPeerThread& AThread);

    // Stops and waits for every connection thread that is in the server, and
    // lets go of those outside it (in a name lookup), which end on their own
    // without touching it: a derived server calls it first in its destructor,
    // so that no thread calls a hook of a half-destroyed object.
    void ShutdownServer();

    // Makes the wake that ends the listener's wait at a stop, once per start
    // (EIdSocketError when the system gives no socket for it).
    virtual std::unique_ptr<TIdWake> MakeWake();

  private:
    // A connection thread's place in m_peerThreads, which the server keeps in
    // what it gives the thread to run.
    using PeerEntry = std::list<TIdPeerThread*>::iterator;

    void startServer();
    void openListening(TIdSocketHandle& endpoint);
    void stopServer();
    void closeInboundConnections();
    void waitForPeerThreads();
    // The longest wait for the connection threads at a stop.
    std::chrono::milliseconds longestPeerWait() const;
    // Lets go of the threads outside the server (in a name lookup) that
    // these managers made, and tells whether any thread is left.
    bool letGoOfThreadsOutside(const std::vector<std::shared_ptr<TIdThreadMgr>>& managers);
    // Destruction only: the same for every manager of a thread on the list.
    bool letGoOfAllThreadsOutside();
    void listenerLoop(std::shared_ptr<TIdThreadMgr> manager);
    // False when no connection was pending.
    bool acceptOne(TIdSocketHandle& binding, const std::shared_ptr<TIdThreadMgr>& manager);
    void backOff(int& delayMs);
    PeerEntry addPeerThread(TIdPeerThread* thread);
    // A connection thread's whole run, on that thread; entry is its place.
    void runPeer(TIdPeerThread& thread, PeerEntry entry);
    void removePeerThread(PeerEntry entry);

    TIdStackRef m_stack;
    bool m_active = false;        // controlling thread only
    int32_t m_defaultPort = 0;    // controlling thread only
    bool m_madeThreadMgr = false; // controlling thread only
    bool m_destroying = false;    // controlling thread only
    bool m_stopRequested = false; // controlling thread only: since the last start
    TIdSocketHandle m_defaultBinding;
    std::vector<TIdSocketHandle*> m_endpoints; // the sockets of this start

    std::thread m_listener;
    std::atomic<bool> m_listenerStop{false};
    std::unique_ptr<TIdWake> m_acceptWake;  // ends the listener's wait at a stop
    std::mutex m_listenerLock;              // only for m_listenerWake
    std::condition_variable m_listenerWake; // cuts a back-off short at a stop

    mutable std::mutex m_peerLock;
    std::list<TIdPeerThread*> m_peerThreads; // guarded by m_peerLock
    std::condition_variable m_peersGone;     // signalled under m_peerLock
};
