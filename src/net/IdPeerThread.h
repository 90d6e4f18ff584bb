#pragma once
// The thread of one accepted connection, and the manager that makes them.
// A peer thread frees itself when its connection ends.

#include "net/IdTCPConnection.h"
#include "net/IdWake.h"
#include "rtl/Object.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TIdTCPServer;
class TIdThreadMgr;

class TIdPeerThread {
  public:
    TIdPeerThread() = default;
    ~TIdPeerThread();
    TIdPeerThread(const TIdPeerThread&) = delete;
    TIdPeerThread& operator=(const TIdPeerThread&) = delete;

    std::unique_ptr<TIdTCPServerConnection> InboundConnection;
    std::unique_ptr<rtl::TObject> ThreadData; // owned; freed with the thread

    // A further connection that a stop must shut down too (the relay's
    // outbound client); its waits end with this thread's. Its owner keeps it
    // alive until the thread ends.
    void AttachConnection(TIdTCPConnection* connection);
    // Any thread: shut down the inbound connection, then the attached one,
    // and wake this thread from whatever it waits in.
    void Abort();
    bool Aborted() const { return m_aborted.load(); }
    // What ends this thread's waits at a stop (see TIdWake); the inbound
    // connection's waits and the attached one's end with it.
    const TIdWake& Wake() const { return m_wake; }
    // The manager that made this thread (set by Start; this thread only).
    const std::shared_ptr<TIdThreadMgr>& Manager() const { return m_manager; }

    // What the thread runs: its server's connection loop, which the server
    // gives it (the server keeps its own place in its list in it).
    using TRun = std::function<void(TIdPeerThread& thread)>;
    // Starts the thread, which runs run and then frees this object. server
    // only names the server that the thread serves (see OutsideServer); the
    // thread calls nothing of it. EIdSocketError 10055 (no buffer space) when
    // the system cannot make a thread.
    void Start(const TIdTCPServer& server, TRun run, std::shared_ptr<TIdThreadMgr> manager);

    // This thread: runs call, which may outlast the server (nothing can
    // interrupt a name lookup), outside the server: the server's stop and
    // destruction do not wait for a thread that they find there, but let go
    // of it. If that happened meanwhile, raises Abandoned instead of
    // returning, and the thread ends without another touch of the server.
    // onLetGo, if given, runs on the thread that lets go, at that moment:
    // what must not wait for call (a record of the connection's end). It
    // owns what it uses, since this thread may end while it runs.
    void OutsideServer(const std::function<void()>& call, std::function<void()> onLetGo = {});
    struct Abandoned {};

    // Stack size of connection threads: thousands of them must fit.
    static constexpr size_t kStackSize = 256 * 1024;

  private:
    friend class TIdThreadMgr;

    static void threadMain(void* self);
    // Closes both connections and leaves the manager: the end of a thread
    // whose server has let go of it.
    void endAbandoned();

    // Its place in the manager's list, so that leaving it costs the same with
    // thousands of connections open as with one; guarded by the manager's
    // lock. (Its place in the server's list is the server's, in run.)
    using ListEntry = std::list<TIdPeerThread*>::iterator;
    std::optional<ListEntry> m_managerEntry;

    const TIdTCPServer* m_server = nullptr; // the server that started it: a name only
    TRun m_run;
    std::shared_ptr<TIdThreadMgr> m_manager; // keeps the manager alive to the end
    TIdWake m_wake; // lives as long as the thread object, for a stop's Abort()
    std::mutex m_abortLock;
    TIdTCPConnection* m_attached = nullptr; // guarded by m_abortLock
    std::atomic<bool> m_aborted{false};
    // The server that this thread is outside of, if any, and whether that
    // server has let go of it: guarded by the manager's lock.
    const TIdTCPServer* m_outsideOf = nullptr;
    bool m_abandoned = false;
    std::function<void()> m_onLetGo;
};

// Makes one new thread per connection; no pooling. Shared by its server and
// every thread that it made, so that it outlives all of them: a thread that
// its server has let go of learns it here. Any thread.
class TIdThreadMgr {
  public:
    virtual ~TIdThreadMgr();
    virtual TIdPeerThread* GetThread();                // suspended, on the list
    virtual void ReleaseThread(TIdPeerThread* thread); // off the list
    // Starts a thread from GetThread, which runs run for server; raises when
    // it cannot (TIdPeerThread::Start).
    virtual void StartThread(TIdPeerThread* thread, const TIdTCPServer& server,
                             TIdPeerThread::TRun run, const std::shared_ptr<TIdThreadMgr>& self);
    size_t ActiveThreadCount() const;

    // A thread leaves its server for a call that may outlast it, and comes
    // back: false when the server has let go of it meanwhile.
    void LeaveServer(TIdPeerThread& thread, const TIdTCPServer& server,
                     std::function<void()> onLetGo);
    bool ReturnToServer(TIdPeerThread& thread);
    // A thread let go of, and what is to be done for it at once (may be
    // empty); the thread itself may be gone by the time it is looked at.
    struct LetGo {
        TIdPeerThread* thread;
        std::function<void()> onLetGo;
    };
    // The server's stop or destruction: lets go of each of its threads that
    // is outside it now, and returns them. From here on none of them touches
    // the server; each ends on its own when its call returns.
    std::vector<LetGo> LetGoOfThreadsOutside(const TIdTCPServer& server);

  private:
    mutable std::mutex m_lock;
    std::list<TIdPeerThread*> m_threads; // guarded by m_lock
};

class TIdThreadMgrDefault : public TIdThreadMgr {};
