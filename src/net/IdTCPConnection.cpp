#include "net/IdTCPConnection.h"

#include "net/IdException.h"
#include "net/IdSocketErrors.h"
#include "net/IdWake.h"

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
        RaiseSocketError(error);
}

void TIdTCPConnection::resetState() {
    m_inputBuffer.clear();
    m_closed.store(false, std::memory_order_release);
    m_readEnded = false;
    m_socket.ClearBindings();
}

TIdStackSocketHandle TIdTCPConnection::wakeHandle() const {
    return m_wake ? m_wake->Handle() : Id_INVALID_SOCKET;
}

void TIdTCPConnection::waitReadable() {
    std::vector<TIdStackSocketHandle> list{SocketHandle()};
    std::vector<TIdStackSocketHandle> noFailures;
    GStack().SelectReadable(list, TIdStack::kWaitForever, noFailures, wakeHandle());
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

std::string_view TIdTCPConnection::ReadAvailableInto(char* area, int size, TAtEndOfStream atEnd) {
    if (!IsConnected())
        return {};
    const long received =
        sockets::recv(SocketHandle(), area, static_cast<size_t>(size), wakeHandle());
    if (received > 0)
        return {area, static_cast<size_t>(received)};
    receivedNothing(received, atEnd);
    return {};
}

size_t TIdTCPConnection::ReadAvailableIntoPipe(int pipeIn, int size) {
    if (!IsConnected())
        return 0;
    const long received = sockets::spliceIn(SocketHandle(), pipeIn, static_cast<size_t>(size));
    if (received >= 0)
        return static_cast<size_t>(received);
    receivedNothing(received, TAtEndOfStream::kClose);
    return 0;
}

void TIdTCPConnection::receivedNothing(long received, TAtEndOfStream atEnd) {
    if (received == 0) {
        // The peer ended its stream.
        m_readEnded = true;
        if (atEnd == TAtEndOfStream::kClose)
            CloseConnection();
        return;
    }
    const int code = sockets::lastError();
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
        const long sent = sockets::send(SocketHandle(), bytes.data(), bytes.size(), wakeHandle());
        if (sent <= 0)
            sentNothing(sent);
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

void TIdTCPConnection::SendAllFromPipe(int pipeOut, size_t count) {
    if (count == 0)
        return;
    if (!IsConnected()) {
        CloseConnection();
        throw EIdConnClosedGracefully();
    }
    while (count > 0) {
        const long sent = sockets::spliceOut(pipeOut, SocketHandle(), count);
        if (sent <= 0)
            sentNothing(sent);
        count -= static_cast<size_t>(sent);
    }
}

void TIdTCPConnection::sentNothing(long sent) {
    if (sent == 0) {
        m_closed.store(true, std::memory_order_release);
        CloseConnection();
        throw EIdConnClosedGracefully();
    }
    const int code = sockets::lastError();
    if (code == IdErrors::kESHUTDOWN)
        CloseConnection();
    RaiseSocketError(code);
}
