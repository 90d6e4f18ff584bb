// The wake on Windows: a datagram socket of its own, which every wait of the
// owning thread also waits on, made readable for good by Signal().

#include "net/IdWake.h"

#include "net/IdException.h"
#include "net/SocketsOps.h"
#include "net/WinsockApi.h"

using winsock::api;

// Connected to its own address, the wake's socket takes no datagram from any
// other socket: no other program on the machine can wake its owner.
TIdWake::TIdWake() {
    SOCKET s = api().socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        RaiseLastSocketError();
    winsock::notInherited(s);
    sockets::Endpoint self{sockets::IpAddress::Loopback(sockets::Family::kIPv4), 0};
    const auto connectToItself = [&] {
        sockaddr_storage own;
        const int length = winsock::toAddress(self, own);
        return api().connect(s, reinterpret_cast<sockaddr*>(&own), length) == 0;
    };
    if (!sockets::bind(s, self) || !sockets::localEndpoint(s, self) || !connectToItself() ||
        !winsock::makeNonBlocking(s)) {
        const int error = sockets::lastError();
        api().closesocket(s);
        RaiseSocketError(error);
    }
    m_socket = s;
}

TIdWake::~TIdWake() {
    api().closesocket(m_socket);
}

// A datagram to itself: it stays unread, so every later wait returns too.
void TIdWake::Signal() {
    const char datagram = 'w';
    api().send(m_socket, &datagram, 1, 0);
}
