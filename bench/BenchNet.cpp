/*
 * Builds the loopback sockets that the bench programs share. Every address comes from loopback(),
 * which picks IPv4 or IPv6 once per process from the environment, so listeners and connectors in
 * one run agree on the family. Errors while setting up a listener end the process through fail(),
 * while connect errors return -1 so that callers can count them.
 */
#include "BenchNet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

// The loopback address of the run: 127.0.0.1, or ::1 when
// KESTRANA_BENCH_HOST says so (bench/compare.py --ipv6).
bool onIPv6() {
    // The lambda runs once, on first use as a static local, so later changes to the environment
    // have no effect.
    static const bool v6 = [] {
        const char* host = std::getenv("KESTRANA_BENCH_HOST");
        return host && std::string(host) == "::1";
    }();
    return v6;
}

// Fills storage with the loopback address and port, and returns the length that bind or connect
// must be given; port 0 lets bind choose a free port.
socklen_t loopback(int port, sockaddr_storage& storage) {
    // Zeroing first leaves sin6_flowinfo, the scope id and sin_zero at zero.
    storage = {};
    if (onIPv6()) {
        auto& address = reinterpret_cast<sockaddr_in6&>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        return sizeof address;
    }
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof address;
}

int family() {
    return onIPv6() ? AF_INET6 : AF_INET;
}

} // namespace

void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), std::strerror(errno));
    // Exits with 2, the same code the load generator's usage error returns.
    std::exit(2);
}

void raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // An unprivileged process may raise its soft limit up to the hard limit; if setrlimit
        // fails, the old limit stays.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int listenLoopback(int port, int backlog) {
    int fd = ::socket(family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    // SO_REUSEADDR lets a rerun bind the same port while old connections are still in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address;
    const socklen_t length = loopback(port, address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
        fail("bind");
    if (::listen(fd, backlog) != 0)
        fail("listen");
    return fd;
}

int boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The port lies in network byte order at a different place in each family's struct, so it is
    // read by family and then swapped back.
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

int connectLoopback(int port, bool nonBlocking) {
    int type = SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
    int fd = ::socket(family(), type, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage address;
    const socklen_t length = loopback(port, address);
    // A non-blocking connect returns EINPROGRESS while the handshake runs; that counts as started,
    // and the caller learns the outcome later from EPOLLOUT or SO_ERROR.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace bench
