#include "net/IdSocketHandle.h"

#include "net/IdException.h"
#include "net/IdSocketErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool MakeIPv4Address(const std::string& ip, int32_t port, sockaddr_in& out) {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    // Only the low 16 bits name the port: 65536 + p is p, -1 is 65535.
    out.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
    if (ip.empty()) {
        out.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, ip.c_str(), &out.sin_addr) == 1;
}

namespace {

void readAddress(const sockaddr_in& address, std::string& ip, int32_t& port) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(address.sin_port);
}

} // namespace

TIdSocketHandle::~TIdSocketHandle() {
    CloseSocket();
}

void TIdSocketHandle::AllocateSocket(bool nonBlocking) {
    CloseSocket();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        throw EIdInvalidSocket();
    m_handle.store(fd, std::memory_order_release);
}

void TIdSocketHandle::SetReuseAddress() {
    int32_t on = 1;
    if (::setsockopt(Handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        RaiseLastSocketError();
}

void TIdSocketHandle::SetKeepAlive() {
    int on = 1;
    ::setsockopt(Handle(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

void TIdSocketHandle::SetOOBInline() {
    int on = 1;
    ::setsockopt(Handle(), SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
}

void TIdSocketHandle::Bind(const std::string& ip, int32_t port) {
    sockaddr_in address{};
    if (!MakeIPv4Address(ip, port, address))
        RaiseSocketError(IdErrors::FromErrno(EADDRNOTAVAIL));
    if (::bind(Handle(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int code = IdErrors::FromErrno(errno);
        if (code == IdErrors::kEADDRINUSE)
            throw EIdCouldNotBindSocket();
        RaiseSocketError(code);
    }
    UpdateBindingLocal();
}

void TIdSocketHandle::Listen(int backlog) {
    if (::listen(Handle(), backlog) != 0)
        RaiseLastSocketError();
    // A pending connection can vanish between the wait and the accept; a
    // blocking accept would then hold the listener until the next client.
    int flags = ::fcntl(Handle(), F_GETFL);
    ::fcntl(Handle(), F_SETFL, flags | O_NONBLOCK);
}

bool TIdSocketHandle::Accept(TIdStackSocketHandle listener) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        // Nothing pending after all (the client gave up, or the listening
        // socket was shut down by a stop).
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINVAL)
            return false;
        RaiseLastSocketError();
    }
    TakeHandle(fd);
    readAddress(peer, PeerIP, PeerPort);
    UpdateBindingLocal();
    return true;
}

void TIdSocketHandle::TakeHandle(TIdStackSocketHandle handle) {
    CloseSocket();
    m_handle.store(handle, std::memory_order_release);
}

int TIdSocketHandle::PendingError() {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(Handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

void TIdSocketHandle::CloseSocket() {
    TIdStackSocketHandle fd;
    {
        std::lock_guard lock(m_closeLock);
        fd = m_handle.exchange(Id_INVALID_SOCKET, std::memory_order_acq_rel);
    }
    if (fd == Id_INVALID_SOCKET)
        return;
    if (!m_sendingShut)
        ::shutdown(fd, SHUT_WR);
    m_sendingShut = false;
    ::close(fd);
}

void TIdSocketHandle::ShutdownSending() {
    TIdStackSocketHandle fd = Handle();
    if (fd != Id_INVALID_SOCKET && !m_sendingShut)
        m_sendingShut = ::shutdown(fd, SHUT_WR) == 0;
}

void TIdSocketHandle::Abort() {
    std::lock_guard lock(m_closeLock);
    TIdStackSocketHandle fd = Handle();
    if (fd != Id_INVALID_SOCKET)
        ::shutdown(fd, SHUT_RDWR);
}

void TIdSocketHandle::UpdateBindingLocal() {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(Handle(), reinterpret_cast<sockaddr*>(&local), &length) == 0)
        readAddress(local, LocalIP, LocalPort);
}

void TIdSocketHandle::ClearBindings() {
    PeerIP.clear();
    PeerPort = 0;
    LocalIP.clear();
    LocalPort = 0;
}
