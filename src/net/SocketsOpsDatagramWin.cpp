// The network layer's datagram calls on Windows: sockets that never block,
// and the local address that each datagram came to, so that its answer can
// leave from there. Winsock's error numbers are the program's.

#include "net/SocketsOps.h"

#include "net/IdSocketErrors.h"
#include "net/WinsockApi.h"

#include <mswsock.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

namespace {

using winsock::api;
using winsock::fromAddress;
using winsock::toAddress;

// WSARecvMsg is no export of ws2_32.dll: the page of LPFN_WSARECVMSG says
// that its pointer "must be obtained at run time" through WSAIoctl with
// SIO_GET_EXTENSION_FUNCTION_POINTER. Asked again by every socket that is
// told to say its datagrams' destinations, so that a stack loaded anew
// never keeps an old library's pointer; null: recvfrom, and no destination.
std::atomic<LPFN_WSARECVMSG> gReceiveMessage{nullptr};

// Room for the one control message that a datagram carries here: the
// packet information of either family.
union ControlArea {
    WSACMSGHDR header;
    char bytes[WSA_CMSG_SPACE(sizeof(IN6_PKTINFO))];
};

// IN_PKTINFO's page: ipi_addr is "the destination IPv4 address from the IP
// header of the received packet" with WSARecvMsg, and "the local source
// IPv4 address to set in the IP header" with WSASendMsg; ipi_ifindex the
// interface received on, and the one to send on. IN6_PKTINFO the same.
sockets::LocalAddress localAddressOf(WSAMSG& message) {
    sockets::LocalAddress local;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c; c = WSA_CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            IN_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            local.address = sockets::IpAddress{};
            std::memcpy(local.address.bytes.data(), &info.ipi_addr, 4);
            local.interfaceIndex = info.ipi_ifindex;
            local.known = true;
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            IN6_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            std::array<uint8_t, 16> bytes{};
            std::memcpy(bytes.data(), &info.ipi6_addr, 16);
            local.address = sockets::IpAddress::V6(bytes);
            local.interfaceIndex = info.ipi6_ifindex;
            local.known = true;
        }
    }
    return local;
}

ULONG controlFrom(const sockets::LocalAddress& from, ControlArea& area) {
    std::memset(&area, 0, sizeof area);
    WSACMSGHDR& header = area.header;
    if (from.address.IsV4()) {
        IN_PKTINFO info{};
        std::memcpy(&info.ipi_addr, from.address.bytes.data(), 4);
        info.ipi_ifindex = from.interfaceIndex;
        header.cmsg_level = IPPROTO_IP;
        header.cmsg_type = IP_PKTINFO;
        header.cmsg_len = WSA_CMSG_LEN(sizeof info);
        std::memcpy(WSA_CMSG_DATA(&header), &info, sizeof info);
        return WSA_CMSG_SPACE(sizeof info);
    }
    IN6_PKTINFO info{};
    std::memcpy(&info.ipi6_addr, from.address.bytes.data(), 16);
    info.ipi6_ifindex = from.interfaceIndex;
    header.cmsg_level = IPPROTO_IPV6;
    header.cmsg_type = IPV6_PKTINFO;
    header.cmsg_len = WSA_CMSG_LEN(sizeof info);
    std::memcpy(WSA_CMSG_DATA(&header), &info, sizeof info);
    return WSA_CMSG_SPACE(sizeof info);
}

// A send that finds no room (a datagram socket here does not block, and
// under Wine another thread's wait on the same socket takes it for a
// moment) waits for room, this long at a time, four times at most.
constexpr int kRoomWaitMs = 250;
constexpr int kRoomWaits = 4;

void waitForRoom(SOCKET s) {
    fd_set room;
    FD_ZERO(&room);
    FD_SET(s, &room);
    timeval limit{0, kRoomWaitMs * 1000};
    api().select(0, nullptr, &room, nullptr, &limit);
}

int sendOnce(SOCKET s, WSAMSG& message) {
    for (int wait = 0;; ++wait) {
        DWORD sent = 0;
        int result;
        if (message.Control.len != 0) {
            result = api().WSASendMsg(s, &message, 0, &sent, nullptr, nullptr);
            if (result == 0)
                result = static_cast<int>(sent);
        } else {
            result =
                api().sendto(s, message.lpBuffers->buf, static_cast<int>(message.lpBuffers->len), 0,
                             message.name, message.namelen);
        }
        if (result >= 0 || sockets::lastError() != IdErrors::kEWOULDBLOCK || wait == kRoomWaits)
            return result;
        waitForRoom(s);
    }
}

} // namespace

namespace sockets {

Socket createUdp(Family family) {
    SOCKET s = api().socket(family == Family::kIPv4 ? AF_INET : AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (s != INVALID_SOCKET) {
        winsock::notInherited(s);
        winsock::makeNonBlocking(s);
    }
    return s;
}

bool connectDatagram(Socket s, const Endpoint& target) {
    sockaddr_storage address;
    const int length = toAddress(target, address);
    return api().connect(s, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

// The IP_PKTINFO and IPV6_PKTINFO pages: the option makes WSARecvMsg return
// the packet information of each datagram.
bool receiveDestinations(Socket s, Family family) {
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG function = nullptr;
    DWORD returned = 0;
    if (api().WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function,
                       sizeof function, &returned, nullptr, nullptr) != 0)
        function = nullptr;
    gReceiveMessage = function;
    BOOL on = TRUE;
    const bool v4 = family == Family::kIPv4;
    return function &&
           api().setsockopt(s, v4 ? IPPROTO_IP : IPPROTO_IPV6, v4 ? IP_PKTINFO : IPV6_PKTINFO,
                            reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

// A datagram longer than the area fails with WSAEMSGSIZE after filling it
// (recvfrom's page); the area given is never shorter than a datagram can be.
long receiveDatagram(Socket s, char* area, size_t size, Endpoint* from, LocalAddress* to) {
    sockaddr_storage address{};
    const LPFN_WSARECVMSG receiveMessage = to ? gReceiveMessage.load() : nullptr;
    if (!receiveMessage) {
        int length = sizeof address;
        const int most = static_cast<int>(std::min<size_t>(size, INT_MAX));
        const int received =
            api().recvfrom(s, area, most, 0, from ? reinterpret_cast<sockaddr*>(&address) : nullptr,
                           from ? &length : nullptr);
        if (received >= 0 && from)
            *from = fromAddress(address);
        if (to)
            *to = LocalAddress{};
        return received;
    }
    WSABUF buffer{static_cast<ULONG>(std::min<size_t>(size, ULONG_MAX)), area};
    ControlArea control;
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&address);
    message.namelen = sizeof address;
    message.lpBuffers = &buffer;
    message.dwBufferCount = 1;
    message.Control = {sizeof control.bytes, control.bytes};
    DWORD received = 0;
    if (receiveMessage(s, &message, &received, nullptr, nullptr) != 0)
        return -1;
    if (from)
        *from = fromAddress(address);
    *to = localAddressOf(message);
    return static_cast<long>(received);
}

// A source that the system will not send from (an address gone since, a
// broadcast or multicast one that the datagram came to, whatever the error)
// is left to the system, as a socket without the information would have it.
long sendDatagram(Socket s, const char* bytes, size_t size, const Endpoint* to,
                  const LocalAddress* from) {
    sockaddr_storage address;
    WSABUF buffer{static_cast<ULONG>(std::min<size_t>(size, INT_MAX)), const_cast<char*>(bytes)};
    ControlArea control;
    WSAMSG message{};
    message.name = to ? reinterpret_cast<sockaddr*>(&address) : nullptr;
    message.namelen = to ? toAddress(*to, address) : 0;
    message.lpBuffers = &buffer;
    message.dwBufferCount = 1;
    if (from && from->known && api().WSASendMsg)
        message.Control = {controlFrom(*from, control), control.bytes};
    int sent = sendOnce(s, message);
    if (sent < 0 && message.Control.len != 0 && lastError() != IdErrors::kEWOULDBLOCK) {
        message.Control = {0, nullptr};
        sent = sendOnce(s, message);
    }
    return sent;
}

// recvfrom's page: "On a UDP-datagram socket this error [WSAECONNRESET]
// indicates a previous send operation resulted in an ICMP Port Unreachable
// message", so one client that has gone would fail the receive of a socket
// that serves them all. The Winsock IOCTLs page: SIO_UDP_CONNRESET with
// FALSE stops that report on the socket. The caller ignores the error as
// well, for a system that does not know the control.
bool ignorePeerUnreachable(Socket s) {
    constexpr DWORD kUdpConnReset = _WSAIOW(IOC_VENDOR, 12); // SIO_UDP_CONNRESET, in mswsock.h
    BOOL report = FALSE;
    DWORD returned = 0;
    return api().WSAIoctl(s, kUdpConnReset, &report, sizeof report, nullptr, 0, &returned, nullptr,
                          nullptr) == 0;
}

} // namespace sockets
