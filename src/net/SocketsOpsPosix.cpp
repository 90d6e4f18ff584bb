// The network layer's system calls on POSIX (Linux): blocking sockets, a
// shutdown wakes every wait, and errno values are translated here, once, to
// the program's (Winsock's) numbers.

#include "net/SocketsOps.h"

#include "net/IdSocketErrors.h"
#include "net/IdWake.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Translation {
    int errnoValue;
    int code;
};

// errno values and the program's numbers (IdSocketErrors.h holds the texts).
// A send after a shutdown of our own sending side is EPIPE here, "cannot
// send after shutdown" there; a full system file table counts as too many
// open files; no memory as no buffers.
constexpr Translation kTranslations[] = {
    {EINTR, 10004},           {EBADF, 10009},        {EACCES, 10013},
    {EFAULT, 10014},          {EINVAL, 10022},       {EMFILE, 10024},
    {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},  {EALREADY, 10037},
    {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},        {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},   {ENOBUFS, 10055},
    {EISCONN, 10056},         {ENOTCONN, 10057},     {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},
    {ELOOP, 10062},           {ENAMETOOLONG, 10063}, {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},    {EPIPE, 10058},
    {ENFILE, 10024},          {ENOMEM, 10055},
};

} // namespace

namespace sockets {

int fromLookupError(int gaiResult, int errnoValue) {
    switch (gaiResult) {
    case EAI_NONAME:
        return IdErrors::kHOST_NOT_FOUND;
    case EAI_AGAIN:
        return IdErrors::kTRY_AGAIN;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return IdErrors::kNO_DATA;
    case EAI_MEMORY:
        return IdErrors::kENOBUFS;
    case EAI_SYSTEM:
        return sockets::fromSystemError(errnoValue);
    default:
        return IdErrors::kNO_RECOVERY;
    }
}

} // namespace sockets

namespace {

sockaddr_in toAddress(const sockets::Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return address;
}

sockets::Endpoint fromAddress(const sockaddr_in& address) {
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

bool setIntOption(int fd, int level, int option) {
    int on = 1;
    return ::setsockopt(fd, level, option, &on, sizeof on) == 0;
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

// Thousands of relayed connections need two descriptors each: take every
// descriptor the hard limit allows.
void startup() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void cleanup() {}

int lastError() {
    return fromSystemError(errno);
}

int fromSystemError(int code) {
    for (const Translation& t : kTranslations)
        if (t.errnoValue == code)
            return t.code;
    return code;
}

Socket createTcp(bool nonBlocking) {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

void close(Socket s) {
    ::close(s);
}

bool shutdownSending(Socket s) {
    return ::shutdown(s, SHUT_WR) == 0;
}

void shutdownBoth(Socket s) {
    ::shutdown(s, SHUT_RDWR);
}

bool setReuseAddress(Socket s) {
    int32_t on = 1;
    return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

void setKeepAlive(Socket s) {
    setIntOption(s, SOL_SOCKET, SO_KEEPALIVE);
}

bool keepAlive(Socket s) {
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, &length) == 0 && on != 0;
}

void setNoDelay(Socket s) {
    setIntOption(s, IPPROTO_TCP, TCP_NODELAY);
}

void setOOBInline(Socket s) {
    setIntOption(s, SOL_SOCKET, SO_OOBINLINE);
}

void setBindAddressNoPort(Socket s) {
    setIntOption(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT);
}

int pendingError(Socket s) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return lastError();
    return fromSystemError(error);
}

const int kLongestBacklog = SOMAXCONN;

bool bind(Socket s, const Endpoint& local) {
    sockaddr_in address = toAddress(local);
    return ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool listen(Socket s, int backlog) {
    if (::listen(s, backlog) != 0)
        return false;
    const int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    return true;
}

Socket accept(Socket listener, Endpoint& peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int fd =
        ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd >= 0)
        peer = fromAddress(address);
    return fd;
}

bool localEndpoint(Socket s, Endpoint& local) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    local = fromAddress(address);
    return true;
}

// The connect does not block so that the wait can also watch the client's
// socket: a stop shuts that one down, and the connect is abandoned.
int connect(Socket s, const Endpoint& target, Socket watch, const TIdWake*) {
    sockaddr_in address = toAddress(target);
    int result = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result != 0 && errno != EINPROGRESS)
        return lastError();
    while (result != 0) {
        pollfd fds[2] = {{s, POLLOUT, 0}, {watch, 0, 0}};
        int ready = ::poll(fds, watch == Id_INVALID_SOCKET ? 1 : 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return lastError();
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            return IdErrors::kECONNABORTED;
        if (fds[0].revents == 0)
            continue;
        // Writable without an error or a hang-up: connected. Only a failed
        // connect needs the question for its error.
        if (fds[0].revents & (POLLERR | POLLHUP))
            if (int error = pendingError(s))
                return error;
        result = 0;
    }
    ::fcntl(s, F_SETFL, 0); // blocking from here on, as every other socket
    return 0;
}

long recv(Socket s, char* area, size_t size, const TIdWake*) {
    ssize_t received;
    do {
        received = ::recv(s, area, size, 0);
    } while (received < 0 && errno == EINTR);
    return static_cast<long>(received);
}

long send(Socket s, const char* bytes, size_t size, const TIdWake*) {
    ssize_t sent;
    do {
        // MSG_NOSIGNAL: a peer that has gone gives an error, never SIGPIPE.
        sent = ::send(s, bytes, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return static_cast<long>(sent);
}

int pollReadable(std::vector<Socket>& readable, std::vector<Socket>& failures, int timeoutMs,
                 const TIdWake*) {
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

bool openPipe(int ends[2]) {
    // A chunk always fits: a pipe holds 64 KiB.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0)
        return true;
    ends[0] = ends[1] = -1;
    return false;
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
    return static_cast<long>(moved);
}

long spliceOut(int pipeOut, Socket s, size_t count) {
    blockPipeSignalInThisThread();
    ssize_t moved;
    do {
        moved = ::splice(pipeOut, nullptr, s, nullptr, count, SPLICE_F_MOVE);
    } while (moved < 0 && errno == EINTR);
    if (moved <= 0) {
        const int error = errno;
        takePendingPipeSignal();
        errno = error;
    }
    return static_cast<long>(moved);
}

std::string lookUpIPv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0 || !found)
        RaiseSocketError(fromLookupError(result ? result : EAI_NONAME, errno));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
    ::freeaddrinfo(found);
    return text;
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace sockets

// A shutdown of a socket wakes every wait on it here: nothing to add.
TIdWake::TIdWake() = default;
TIdWake::~TIdWake() = default;
void TIdWake::Signal() {}
