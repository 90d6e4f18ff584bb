#pragma once
// The thread of one accepted connection, and the manager that makes them.
// A peer thread frees itself when its connection ends.

#include "net/IdTCPConnection.h"
#include "rtl/Object.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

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
    // outbound client). Its owner keeps it alive until the thread ends.
    void AttachConnection(TIdTCPConnection* connection);
    // Any thread: shut down the inbound connection, then the attached one.
    void Abort();
    bool Aborted() const { return m_aborted.load(); }
    // The manager that made this thread (set by Start; this thread only).
    const std::shared_ptr<TIdThreadMgr>& Manager() const { return m_manager; }

    // Starts the thread, which runs the server's connection loop and then
    // frees this object. Raises when the system cannot make a thread.
    void Start(TIdTCPServer& server, std::shared_ptr<TIdThreadMgr> manager);

    // Stack size of connection threads: thousands of them must fit.
    static constexpr size_t kStackSize = 256 * 1024;

  private:
    static void* threadMain(void* self);

    TIdTCPServer* m_server = nullptr;
    std::shared_ptr<TIdThreadMgr> m_manager; // keeps the manager alive to the end
    std::mutex m_abortLock;
    TIdTCPConnection* m_attached = nullptr; // guarded by m_abortLock
    std::atomic<bool> m_aborted{false};
};

// Makes one new thread per connection; no pooling.
class TIdThreadMgr {
  public:
    virtual ~TIdThreadMgr();
    virtual TIdPeerThread* GetThread();                // suspended, on the list
    virtual void ReleaseThread(TIdPeerThread* thread); // off the list
    // Starts a thread from GetThread; raises when it cannot.
    virtual void StartThread(TIdPeerThread* thread, TIdTCPServer& server,
                             const std::shared_ptr<TIdThreadMgr>& self);
    size_t ActiveThreadCount() const;

  private:
    mutable std::mutex m_lock;
    std::list<TIdPeerThread*> m_threads; // guarded by m_lock
};

class TIdThreadMgrDefault : public TIdThreadMgr {};
