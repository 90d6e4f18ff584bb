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

std::string addressText(uint32_t ip) {
    in_addr address{ip};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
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
    ClearBindings();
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
    local(); // a server reads the port it listens on from here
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
    SetPeer(peer.sin_addr.s_addr, ntohs(peer.sin_port));
    return true;
}

void TIdSocketHandle::TakeHandle(TIdStackSocketHandle handle) {
    CloseSocket();
    ClearBindings();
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

std::string TIdSocketHandle::PeerIP() const {
    return m_peer.known ? addressText(m_peer.ip) : std::string();
}

std::string TIdSocketHandle::LocalIP() const {
    return local().known ? addressText(m_local.ip) : std::string();
}

int32_t TIdSocketHandle::LocalPort() const {
    return local().port;
}

const TIdSocketHandle::Address& TIdSocketHandle::local() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (!m_local.known && HandleAllocated() &&
        ::getsockname(Handle(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_local = {address.sin_addr.s_addr, ntohs(address.sin_port), true};
    return m_local;
}

void TIdSocketHandle::SetPeer(uint32_t address, uint16_t port) {
    m_peer = {address, port, true};
}

void TIdSocketHandle::ClearBindings() {
    m_peer = {};
    m_local = {};
}
