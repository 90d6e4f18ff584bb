// The network layer's datagram calls on POSIX (Linux): sockets that never
// block, and the local address that each datagram came to, so that its
// answer can leave from there.

#include "net/SocketsOps.h"

#include "net/SocketErrorsPosix.h"
#include "net/SocketsOpsPosix.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Room for the one control message that a datagram carries here: the
// packet information of either family.
union ControlArea {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(in6_pktinfo)) > CMSG_SPACE(sizeof(in_pktinfo))
                   ? CMSG_SPACE(sizeof(in6_pktinfo))
                   : CMSG_SPACE(sizeof(in_pktinfo))];
};

// The local address in a received datagram's packet information. IPv4:
// in_pktinfo(2type) calls ipi_spec_dst "the preferred source address for
// replies to the given packet" (ipi_addr, the header's destination, differs
// from it for a broadcast); IPv6: ipi6_addr is the destination, ipi6_ifindex
// the interface (ipv6(7), IPV6_RECVPKTINFO).
sockets::LocalAddress localAddressOf(msghdr& message) {
    sockets::LocalAddress local;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            local.address = sockets::IpAddress{};
            std::memcpy(local.address.bytes.data(), &info.ipi_spec_dst, 4);
            local.interfaceIndex = static_cast<uint32_t>(info.ipi_ifindex);
            local.known = true;
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            std::array<uint8_t, 16> bytes{};
            std::memcpy(bytes.data(), &info.ipi6_addr, 16);
            local.address = sockets::IpAddress::V6(bytes);
            local.interfaceIndex = info.ipi6_ifindex;
            local.known = true;
        }
    }
    return local;
}

// The packet information that makes from the source of a datagram sent
// with it. IPv4: a non-zero ipi_spec_dst "is used as the local source
// address" (in_pktinfo(2type)); ipi_ifindex stays 0, since a non-zero one
// would put its interface's primary address in its place for the route.
// IPv6: ipi6_addr is the source and ipi6_ifindex the interface to leave
// by, as a link-local address needs (RFC 3542, which ipv6(7) follows).
socklen_t controlFrom(const sockets::LocalAddress& from, ControlArea& area) {
    std::memset(&area, 0, sizeof area);
    cmsghdr& header = area.header;
    if (from.address.IsV4()) {
        in_pktinfo info{};
        std::memcpy(&info.ipi_spec_dst, from.address.bytes.data(), 4);
        header.cmsg_level = IPPROTO_IP;
        header.cmsg_type = IP_PKTINFO;
        header.cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(&header), &info, sizeof info);
        return CMSG_SPACE(sizeof info);
    }
    in6_pktinfo info{};
    std::memcpy(&info.ipi6_addr, from.address.bytes.data(), 16);
    info.ipi6_ifindex = from.interfaceIndex;
    header.cmsg_level = IPPROTO_IPV6;
    header.cmsg_type = IPV6_PKTINFO;
    header.cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(&header), &info, sizeof info);
    return CMSG_SPACE(sizeof info);
}

// The waits for room of a datagram's send: a full buffer empties within
// milliseconds on a working network.
constexpr int kRoomWaits = 4;
constexpr int kRoomWaitMs = 250;

ssize_t sendOnce(int s, msghdr& message) {
    ssize_t sent;
    for (int wait = 0;; ++wait) {
        sent = ::sendmsg(s, &message, MSG_NOSIGNAL);
        if (sent >= 0 || (errno != EINTR && errno != EAGAIN) || wait == kRoomWaits)
            return sent;
        pollfd room{s, POLLOUT, 0};
        ::poll(&room, 1, kRoomWaitMs);
    }
}

} // namespace

namespace sockets {

Socket createUdp(Family family) {
    const int domain = family == Family::kIPv4 ? AF_INET : AF_INET6;
    return checked(::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0), -1);
}

bool connectDatagram(Socket s, const Endpoint& target) {
    sockaddr_storage address;
    const socklen_t length = toAddress(target, address);
    return succeeded(::connect(s, reinterpret_cast<sockaddr*>(&address), length));
}

// IP_PKTINFO(2const) and IPV6_RECVPKTINFO(2const): each datagram then
// carries its packet information as a control message of recvmsg.
bool receiveDestinations(Socket s, Family family) {
    int on = 1;
    return family == Family::kIPv4
               ? succeeded(::setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on))
               : succeeded(::setsockopt(s, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on));
}

long receiveDatagram(Socket s, char* area, size_t size, Endpoint* from, LocalAddress* to) {
    sockaddr_storage address{};
    iovec buffer{area, size};
    ControlArea control;
    msghdr message{};
    message.msg_name = from ? &address : nullptr;
    message.msg_namelen = from ? sizeof address : 0;
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    message.msg_control = to ? control.bytes : nullptr;
    message.msg_controllen = to ? sizeof control.bytes : 0;
    ssize_t received;
    do {
        received = ::recvmsg(s, &message, 0);
    } while (received < 0 && errno == EINTR);
    if (received >= 0 && from)
        *from = fromAddress(address);
    if (received >= 0 && to)
        *to = localAddressOf(message);
    return checked(static_cast<long>(received), -1L);
}

// A source that the system will not send from (an address gone since, a
// broadcast or multicast one that the datagram came to: EINVAL,
// EADDRNOTAVAIL, ENETUNREACH, whatever the route says) is left to the
// system, as a socket without the information would have it.
long sendDatagram(Socket s, const char* bytes, size_t size, const Endpoint* to,
                  const LocalAddress* from) {
    sockaddr_storage address;
    iovec buffer{const_cast<char*>(bytes), size};
    ControlArea control;
    msghdr message{};
    message.msg_name = to ? &address : nullptr;
    message.msg_namelen = to ? toAddress(*to, address) : 0;
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    if (from && from->known) {
        message.msg_control = control.bytes;
        message.msg_controllen = controlFrom(*from, control);
    }
    ssize_t sent = sendOnce(s, message);
    if (sent < 0 && message.msg_control && errno != EAGAIN) {
        message.msg_control = nullptr;
        message.msg_controllen = 0;
        sent = sendOnce(s, message);
    }
    return checked(static_cast<long>(sent), -1L);
}

// Linux reports an ICMP error only on a connected socket: nothing to turn off.
bool ignorePeerUnreachable(Socket) {
    return true;
}

} // namespace sockets
