#include "net/IdPeerThread.h"

#include "net/IdException.h"
#include "net/IdSocketErrors.h"
#include "net/Thread.h"

#include <exception>
#include <utility>

TIdPeerThread::~TIdPeerThread() = default;

void TIdPeerThread::AttachConnection(TIdTCPConnection* connection) {
    connection->WakeWith(&m_wake);
    std::lock_guard lock(m_abortLock);
    m_attached = connection;
    if (m_aborted.load())
        connection->Abort();
}

void TIdPeerThread::Abort() {
    std::lock_guard lock(m_abortLock);
    m_aborted.store(true);
    // The client's side first, then the target's: a send blocked on a target
    // that does not read fails too. The sockets are shut down before the
    // wake, so that a woken thread finds them so.
    if (InboundConnection)
        InboundConnection->Abort();
    if (m_attached)
        m_attached->Abort();
    m_wake.Signal();
}

void TIdPeerThread::Start(const TIdTCPServer& server, TRun run,
                          std::shared_ptr<TIdThreadMgr> manager) {
    m_server = &server;
    m_run = std::move(run);
    m_manager = std::move(manager);
    // The thread frees itself at its end; nothing joins it. It touches no
    // server state after taking itself off the server's list. A thread that
    // the system cannot make (no memory for its stack, no room for one more
    // thread) reads as no buffer space, whatever reason the system gives.
    if (!threads::startDetached(&TIdPeerThread::threadMain, this, kStackSize)) {
        m_run = nullptr;
        m_manager.reset();
        RaiseSocketError(IdErrors::kENOBUFS);
    }
}

void TIdPeerThread::OutsideServer(const std::function<void()>& call,
                                  std::function<void()> onLetGo) {
    if (!m_manager) {
        call();
        return;
    }
    m_manager->LeaveServer(*this, *m_server, std::move(onLetGo));
    std::exception_ptr failure;
    try {
        call();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!m_manager->ReturnToServer(*this))
        throw Abandoned{};
    if (failure)
        std::rethrow_exception(failure);
}

void TIdPeerThread::threadMain(void* self) {
    auto* thread = static_cast<TIdPeerThread*>(self);
    try {
        thread->m_run(*thread);
    } catch (const Abandoned&) {
        thread->endAbandoned(); // the server is gone
    }
    // The server's list no longer holds this thread: the server may be gone.
    delete thread;
}

void TIdPeerThread::endAbandoned() {
    {
        std::lock_guard lock(m_abortLock);
        m_attached = nullptr;
    }
    InboundConnection.reset();
    ThreadData.reset(); // the relay's outbound connection with it
    m_manager->ReleaseThread(this);
}

TIdThreadMgr::~TIdThreadMgr() = default;

TIdPeerThread* TIdThreadMgr::GetThread() {
    auto thread = std::make_unique<TIdPeerThread>();
    std::lock_guard lock(m_lock);
    thread->m_managerEntry = m_threads.insert(m_threads.end(), thread.get());
    return thread.release();
}

void TIdThreadMgr::ReleaseThread(TIdPeerThread* thread) {
    std::lock_guard lock(m_lock);
    if (thread->m_managerEntry) {
        m_threads.erase(*thread->m_managerEntry);
        thread->m_managerEntry.reset();
    }
}

void TIdThreadMgr::StartThread(TIdPeerThread* thread, const TIdTCPServer& server,
                               TIdPeerThread::TRun run, const std::shared_ptr<TIdThreadMgr>& self) {
    thread->Start(server, std::move(run), self);
}

size_t TIdThreadMgr::ActiveThreadCount() const {
    std::lock_guard lock(m_lock);
    return m_threads.size();
}

void TIdThreadMgr::LeaveServer(TIdPeerThread& thread, const TIdTCPServer& server,
                               std::function<void()> onLetGo) {
    std::lock_guard lock(m_lock);
    thread.m_outsideOf = &server;
    thread.m_onLetGo = std::move(onLetGo);
}

// Under the lock, so that exactly one of the two happens: the thread comes
// back, or it is let go of (and its onLetGo runs).
bool TIdThreadMgr::ReturnToServer(TIdPeerThread& thread) {
    std::lock_guard lock(m_lock);
    thread.m_outsideOf = nullptr;
    thread.m_onLetGo = nullptr;
    return !thread.m_abandoned;
}

std::vector<TIdThreadMgr::LetGo> TIdThreadMgr::LetGoOfThreadsOutside(const TIdTCPServer& server) {
    std::vector<LetGo> abandoned;
    std::lock_guard lock(m_lock);
    // A thread on the list is alive; one that an earlier server at the same
    // address let go of is marked already. Its onLetGo is taken out here,
    // since the thread may end as soon as the lock is released.
    for (TIdPeerThread* thread : m_threads) {
        if (thread->m_outsideOf == &server && !thread->m_abandoned) {
            thread->m_abandoned = true;
            abandoned.push_back({thread, std::exchange(thread->m_onLetGo, nullptr)});
        }
    }
    return abandoned;
}
