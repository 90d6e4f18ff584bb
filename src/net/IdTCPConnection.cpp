#include "net/IdTCPConnection.h"

#include "net/IdException.h"
#include "net/IdSocketErrors.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>

namespace {

// A splice into a socket has no MSG_NOSIGNAL: a peer that has gone raises
// SIGPIPE at the calling thread. It stays blocked in that thread alone (the
// process's handling is left as it is), and a pending one is taken after
// the failure, so that the send fails with the mapped error like any other.
sigset_t pipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

void blockPipeSignalInThisThread() {
    thread_local bool blocked = [] {
        sigset_t set = pipeSignal();
        return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
    }();
    (void)blocked;
}

void takePendingPipeSignal() {
    sigset_t set = pipeSignal();
    timespec none{};
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
}

} // namespace

TIdTCPConnection::TIdTCPConnection() = default;

TIdTCPConnection::~TIdTCPConnection() {
    m_socket.CloseSocket();
}

bool TIdTCPConnection::IsConnected() const {
    return m_socket.HandleAllocated() && !m_closed.load(std::memory_order_acquire);
}

void TIdTCPConnection::CloseConnection() {
    if (!m_socket.HandleAllocated())
        return;
    m_socket.CloseSocket();
    m_closed.store(true, std::memory_order_release);
}

void TIdTCPConnection::Abort() {
    m_closed.store(true, std::memory_order_release);
    m_socket.Abort();
}

void TIdTCPConnection::ShutdownSending() {
    m_socket.ShutdownSending();
}

void TIdTCPConnection::RaisePendingError() {
    if (int error = m_socket.PendingError())
        RaiseSocketError(IdErrors::FromErrno(error));
}

void TIdTCPConnection::resetState() {
    m_inputBuffer.clear();
    m_closed.store(false, std::memory_order_release);
    m_readEnded = false;
    m_socket.ClearBindings();
}

void TIdTCPConnection::waitReadable() {
    std::vector<TIdStackSocketHandle> list{SocketHandle()};
    while (GStack().SelectReadable(list, -2) < 0 && errno == EINTR)
        list.assign(1, SocketHandle());
}

std::string TIdTCPConnection::ReadAvailable() {
    if (!IsConnected())
        return {};
    if (!m_recvArea)
        m_recvArea = std::make_unique<char[]>(static_cast<size_t>(RecvBufferSize));
    waitReadable();
    std::string_view chunk = ReadAvailableInto(m_recvArea.get(), RecvBufferSize);
    m_inputBuffer.append(chunk);
    std::string result;
    result.swap(m_inputBuffer);
    return result;
}

std::string_view TIdTCPConnection::ReadAvailableInto(char* area, int size, bool keepOpenAtEnd) {
    if (!IsConnected())
        return {};
    ssize_t received;
    do {
        received = ::recv(SocketHandle(), area, static_cast<size_t>(size), 0);
    } while (received < 0 && errno == EINTR);
    if (received > 0)
        return {area, static_cast<size_t>(received)};
    receivedNothing(received, keepOpenAtEnd);
    return {};
}

size_t TIdTCPConnection::ReadAvailableIntoPipe(int pipeIn, int size) {
    if (!IsConnected())
        return 0;
    ssize_t received;
    do {
        received = ::splice(SocketHandle(), nullptr, pipeIn, nullptr, static_cast<size_t>(size),
                            SPLICE_F_MOVE);
    } while (received < 0 && errno == EINTR);
    if (received >= 0)
        return static_cast<size_t>(received);
    receivedNothing(received, false);
    return 0;
}

void TIdTCPConnection::receivedNothing(ssize_t received, bool keepOpenAtEnd) {
    if (received == 0) {
        // The peer ended its stream.
        m_readEnded = true;
        if (!keepOpenAtEnd)
            CloseConnection();
        return;
    }
    int code = IdErrors::FromErrno(errno);
    if (code == IdErrors::kESHUTDOWN)
        CloseConnection();
    RaiseSocketError(code);
}

void TIdTCPConnection::SendAll(std::string_view bytes) {
    if (bytes.empty())
        return;
    if (!IsConnected()) {
        CloseConnection();
        throw EIdConnClosedGracefully();
    }
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that has gone gives an error, never SIGPIPE.
        ssize_t sent = ::send(SocketHandle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0)
            bytes.remove_prefix(static_cast<size_t>(sent));
        else if (sent == 0 || errno != EINTR)
            sentNothing(sent);
    }
}

void TIdTCPConnection::SendAllFromPipe(int pipeOut, size_t count) {
    if (count == 0)
        return;
    if (!IsConnected()) {
        CloseConnection();
        throw EIdConnClosedGracefully();
    }
    blockPipeSignalInThisThread();
    while (count > 0) {
        ssize_t sent = ::splice(pipeOut, nullptr, SocketHandle(), nullptr, count, SPLICE_F_MOVE);
        if (sent > 0) {
            count -= static_cast<size_t>(sent);
        } else if (sent == 0 || errno != EINTR) {
            int error = errno;
            takePendingPipeSignal();
            errno = error;
            sentNothing(sent);
        }
    }
}

void TIdTCPConnection::sentNothing(ssize_t sent) {
    if (sent == 0) {
        m_closed.store(true, std::memory_order_release);
        CloseConnection();
        throw EIdConnClosedGracefully();
    }
    int code = IdErrors::FromErrno(errno);
    if (code == IdErrors::kESHUTDOWN)
        CloseConnection();
    RaiseSocketError(code);
}
