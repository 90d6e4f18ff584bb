// The network layer's socket calls on POSIX (Linux): blocking sockets, and
// a shutdown wakes every wait. A call that fails records its errno, which
// SocketErrorsPosix.cpp translates to the program's number.

#include "net/SocketsOps.h"

#include "net/IdSocketErrors.h"
#include "net/SocketErrorsPosix.h"
#include "net/SocketsOpsPosix.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h> // pthread_sigmask
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool setIntOption(int fd, int level, int option) {
    int on = 1;
    return sockets::succeeded(::setsockopt(fd, level, option, &on, sizeof on));
}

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

namespace sockets {

socklen_t toAddress(const Endpoint& endpoint, sockaddr_storage& storage) {
    storage = {};
    if (endpoint.address.IsV4()) {
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address.sin_family = AF_INET;
        address.sin_port = htons(endpoint.port);
        std::memcpy(&address.sin_addr, endpoint.address.bytes.data(), 4);
        return sizeof address;
    }
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(endpoint.port);
    std::memcpy(&address.sin6_addr, endpoint.address.bytes.data(), 16);
    address.sin6_scope_id = endpoint.address.scope;
    return sizeof address;
}

Endpoint fromAddress(const sockaddr_storage& storage) {
    Endpoint endpoint;
    if (storage.ss_family == AF_INET) {
        const auto& address = reinterpret_cast<const sockaddr_in&>(storage);
        std::memcpy(endpoint.address.bytes.data(), &address.sin_addr, 4);
        endpoint.port = ntohs(address.sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto& address = reinterpret_cast<const sockaddr_in6&>(storage);
        std::array<uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &address.sin6_addr, 16);
        endpoint.address = IpAddress::V6(bytes, address.sin6_scope_id);
        endpoint.port = ntohs(address.sin6_port);
    }
    return endpoint;
}

// Thousands of relayed connections need two descriptors each: take every
// descriptor the hard limit allows.
Startup startup() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    return Startup::kReady;
}

std::string libraryName() {
    return {}; // nothing is loaded by name here
}

void cleanup() {}

Socket createTcp(Blocking blocking, Family family) {
    const int nonBlocking = blocking == Blocking::kDoesNotBlock ? SOCK_NONBLOCK : 0;
    const int domain = family == Family::kIPv4 ? AF_INET : AF_INET6;
    return checked(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | nonBlocking, 0), -1);
}

bool close(Socket s) {
    return succeeded(::close(s));
}

bool shutdownSending(Socket s) {
    return succeeded(::shutdown(s, SHUT_WR));
}

bool shutdownBoth(Socket s) {
    return succeeded(::shutdown(s, SHUT_RDWR));
}

bool setReuseAddress(Socket s) {
    int32_t on = 1;
    return succeeded(::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
}

// Linux makes an IPv6 socket dual-stack unless told otherwise
// (net.ipv6.bindv6only is 0 by default): a listener on "::" would take the
// IPv4 port as well and clash with a listener on "0.0.0.0" of the same port.
bool setV6Only(Socket s) {
    return setIntOption(s, IPPROTO_IPV6, IPV6_V6ONLY);
}

bool setKeepAlive(Socket s) {
    return setIntOption(s, SOL_SOCKET, SO_KEEPALIVE);
}

bool keepAlive(Socket s) {
    int on = 0;
    socklen_t length = sizeof on;
    return succeeded(::getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, &length)) && on != 0;
}

bool setNoDelay(Socket s) {
    return setIntOption(s, IPPROTO_TCP, TCP_NODELAY);
}

bool setOOBInline(Socket s) {
    return setIntOption(s, SOL_SOCKET, SO_OOBINLINE);
}

bool setBindAddressNoPort(Socket s) {
    return setIntOption(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT);
}

bool pendingError(Socket s, int& error) {
    int code = 0;
    socklen_t length = sizeof code;
    if (!succeeded(::getsockopt(s, SOL_SOCKET, SO_ERROR, &code, &length)))
        return false;
    error = fromSystemError(code);
    return true;
}

const int kLongestBacklog = SOMAXCONN;

bool bind(Socket s, const Endpoint& local) {
    sockaddr_storage address;
    const socklen_t length = toAddress(local, address);
    return succeeded(::bind(s, reinterpret_cast<sockaddr*>(&address), length));
}

bool listen(Socket s, int backlog) {
    if (!succeeded(::listen(s, backlog)))
        return false;
    const int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    return true;
}

Socket accept(Socket listener, Endpoint& peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = checked(
        ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC), -1);
    if (fd >= 0)
        peer = fromAddress(address);
    return fd;
}

bool localEndpoint(Socket s, Endpoint& local) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (!succeeded(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length)))
        return false;
    local = fromAddress(address);
    return true;
}

// The connect does not block so that the wait can also watch the client's
// socket: a stop shuts that one down, and the connect is abandoned.
bool connect(Socket s, const Endpoint& target, Socket watch, Socket) {
    sockaddr_storage address;
    const socklen_t length = toAddress(target, address);
    int result = ::connect(s, reinterpret_cast<sockaddr*>(&address), length);
    if (result != 0 && errno != EINPROGRESS) {
        recordErrno();
        return false;
    }
    while (result != 0) {
        pollfd fds[2] = {{s, POLLOUT, 0}, {watch, 0, 0}};
        int ready = ::poll(fds, watch == kInvalidSocket ? 1 : 2, kNoTimeLimit);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            recordErrno();
            return false;
        }
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            recordFailure(IdErrors::kECONNABORTED);
            return false;
        }
        if (fds[0].revents == 0)
            continue;
        // Writable without an error or a hang-up: connected. Only a failed
        // connect needs the question for its error.
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            int error = 0;
            if (!pendingError(s, error))
                return false;
            if (error != 0) {
                recordFailure(error);
                return false;
            }
        }
        result = 0;
    }
    ::fcntl(s, F_SETFL, 0); // blocking from here on, as every other socket
    return true;
}

bool startConnect(Socket s, const Endpoint& target) {
    sockaddr_storage address;
    const socklen_t length = toAddress(target, address);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), length) == 0 || errno == EINPROGRESS)
        return true;
    recordErrno();
    return false;
}

int waitConnects(std::vector<Socket>& connecting, int timeoutMs, Socket watch, Socket) {
    std::vector<pollfd> fds;
    fds.reserve(connecting.size() + 1);
    for (Socket s : connecting)
        fds.push_back({s, POLLOUT, 0});
    if (watch != kInvalidSocket)
        fds.push_back({watch, 0, 0});
    int ready;
    do {
        ready = ::poll(fds.data(), fds.size(), timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        recordErrno();
        return -1;
    }
    if (watch != kInvalidSocket && (fds.back().revents & (POLLHUP | POLLERR | POLLNVAL))) {
        recordFailure(IdErrors::kECONNABORTED);
        return -1;
    }
    size_t kept = 0;
    for (size_t i = 0; i < connecting.size(); ++i)
        if (fds[i].revents != 0)
            connecting[kept++] = connecting[i];
    connecting.resize(kept);
    return static_cast<int>(kept);
}

bool finishConnect(Socket s) {
    int error = 0;
    if (!pendingError(s, error))
        return false;
    if (error != 0) {
        recordFailure(error);
        return false;
    }
    ::fcntl(s, F_SETFL, 0); // blocking from here on, as every other socket
    return true;
}

long recv(Socket s, char* area, size_t size, Socket) {
    ssize_t received;
    do {
        received = ::recv(s, area, size, 0);
    } while (received < 0 && errno == EINTR);
    return checked(static_cast<long>(received), -1L);
}

long send(Socket s, const char* bytes, size_t size, Socket) {
    ssize_t sent;
    do {
        // MSG_NOSIGNAL: a peer that has gone gives an error, never SIGPIPE.
        sent = ::send(s, bytes, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return checked(static_cast<long>(sent), -1L);
}

int pollReadable(std::vector<Socket>& readable, std::vector<Socket>& failures, int timeoutMs,
                 Socket) {
    constexpr size_t kOnStack = 8;
    const size_t readCount = readable.size();
    const size_t count = readCount + failures.size();
    std::array<pollfd, kOnStack> small{};
    std::vector<pollfd> large;
    pollfd* fds = small.data();
    if (count > kOnStack) {
        large.resize(count);
        fds = large.data();
    }
    for (size_t i = 0; i < readCount; ++i)
        fds[i] = pollfd{readable[i], POLLIN, 0};
    // No events asked: poll reports errors and hang-ups whatever it is asked.
    for (size_t i = 0; i < failures.size(); ++i)
        fds[readCount + i] = pollfd{failures[i], 0, 0};

    int result;
    do {
        result = ::poll(fds, count, timeoutMs);
    } while (result < 0 && errno == EINTR);
    if (result <= 0) {
        if (result < 0)
            recordErrno();
        readable.clear();
        failures.clear();
        return result < 0 ? -1 : 0;
    }

    // A hang-up or error counts as readable: the next receive reports it.
    constexpr short kReady = POLLIN | POLLHUP | POLLERR | POLLNVAL;
    size_t kept = 0;
    for (size_t i = 0; i < readCount; ++i)
        if (fds[i].revents & kReady)
            readable[kept++] = readable[i];
    readable.resize(kept);
    size_t failed = 0;
    for (size_t i = 0; i < failures.size(); ++i)
        if (fds[readCount + i].revents & kReady)
            failures[failed++] = failures[i];
    failures.resize(failed);
    return static_cast<int>(kept + failed);
}

bool openPipe(int ends[2], size_t& capacity) {
    capacity = 0;
    if (!succeeded(::pipe2(ends, O_CLOEXEC | O_NONBLOCK))) {
        ends[0] = ends[1] = -1;
        return false;
    }
    // A larger pipe moves a bulk transfer in fewer calls. The system may
    // refuse, and a user past its limit of pipe memory even gets a pipe
    // smaller than the default: the caller moves no more at once than the
    // capacity read back.
    int size = ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(kPipeCapacity));
    if (size < 0)
        size = ::fcntl(ends[1], F_GETPIPE_SZ);
    if (size <= 0) {
        // a pipe of unknown size could be asked to move nothing, which would
        // read as the end of the stream: the relay copies instead
        closePipe(ends);
        return false;
    }
    capacity = static_cast<size_t>(size);
    return true;
}

void closePipe(int ends[2]) {
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0)
            ::close(ends[i]);
        ends[i] = -1;
    }
}

long spliceIn(Socket s, int pipeIn, size_t size) {
    ssize_t moved;
    do {
        moved = ::splice(s, nullptr, pipeIn, nullptr, size, SPLICE_F_MOVE);
    } while (moved < 0 && errno == EINTR);
    return checked(static_cast<long>(moved), -1L);
}

long spliceOut(int pipeOut, Socket s, size_t count) {
    blockPipeSignalInThisThread();
    ssize_t moved;
    do {
        moved = ::splice(pipeOut, nullptr, s, nullptr, count, SPLICE_F_MOVE);
    } while (moved < 0 && errno == EINTR);
    if (moved < 0)
        recordErrno(); // before the signal's wait, which changes errno
    if (moved <= 0)
        takePendingPipeSignal();
    return static_cast<long>(moved);
}

std::string lookUpIPv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0 || !found) {
        recordFailure(fromLookupError(result ? result : EAI_NONAME, errno));
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
    ::freeaddrinfo(found);
    return text;
}

bool lookUpAll(const std::string& name, std::vector<IpAddress>& found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &answer);
    if (result != 0 || !answer) {
        recordFailure(fromLookupError(result ? result : EAI_NONAME, errno));
        return false;
    }
    found.clear();
    for (const addrinfo* each = answer; each; each = each->ai_next) {
        if (each->ai_family != AF_INET && each->ai_family != AF_INET6)
            continue;
        sockaddr_storage storage{};
        std::memcpy(&storage, each->ai_addr, std::min<size_t>(each->ai_addrlen, sizeof storage));
        const IpAddress address = fromAddress(storage).address;
        if (std::find(found.begin(), found.end(), address) == found.end())
            found.push_back(address);
    }
    ::freeaddrinfo(answer);
    if (found.empty())
        recordFailure(fromLookupError(EAI_NONAME, 0));
    return !found.empty();
}

std::string hostName() {
    char name[256] = {};
    if (!succeeded(::gethostname(name, sizeof name - 1)))
        return {};
    return name;
}

} // namespace sockets
