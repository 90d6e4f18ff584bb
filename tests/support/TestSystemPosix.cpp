#include "TestSystem.h"

#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace testing_support {
namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool connectTo(Fd fd, uint16_t port) {
    sockaddr_in address = loopback(port);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

sockaddr_in6 loopback6(uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    return address;
}

int countEntries(const char* path) {
    int count = 0;
    if (DIR* dir = ::opendir(path)) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    return count - (std::string_view(path) == "/proc/self/fd" ? 1 : 0); // the DIR itself
}

} // namespace

Fd ConnectLoopback(uint16_t port) {
    Fd fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && !connectTo(fd, port)) {
        ::close(fd);
        return kNoFd;
    }
    return fd;
}

Fd ConnectFromTo(uint32_t from, uint32_t to, uint16_t port) {
    Fd fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNoFd;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    sockaddr_in target = loopback(port);
    target.sin_addr.s_addr = htonl(to);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return kNoFd;
    }
    return fd;
}

Fd StartConnectLoopback(uint16_t port) {
    Fd fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0)
        connectTo(fd, port);
    return fd;
}

Fd ListenLoopback(uint16_t port, int backlog, bool reuse) {
    Fd fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNoFd;
    int on = 1;
    if (reuse)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return kNoFd;
    }
    return fd;
}

uint16_t BoundPort(Fd fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

Fd ConnectLoopback6(uint16_t port) {
    Fd fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address = loopback6(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return kNoFd;
    }
    return fd;
}

Fd ListenLoopback6(uint16_t port, int backlog) {
    Fd fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNoFd;
    int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address = loopback6(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return kNoFd;
    }
    return fd;
}

bool IsFree(uint16_t port) {
    Fd fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

Fd AcceptFd(Fd listener) {
    Fd fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 ? fd : kNoFd;
}

long RecvFd(Fd fd, char* buffer, size_t size) {
    ssize_t n;
    do {
        n = ::recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long SendFd(Fd fd, const char* bytes, size_t size) {
    ssize_t n;
    do {
        n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

int LastSocketError() {
    return errno;
}

void ShutdownSendingFd(Fd fd) {
    ::shutdown(fd, SHUT_WR);
}

bool WakeFd(Fd fd) {
    ::shutdown(fd, SHUT_RDWR);
    return true;
}

void CloseFd(Fd fd) {
    ::close(fd);
}

void ResetOnClose(Fd fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void SetNonBlocking(Fd fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool KeepAliveOn(Fd fd) {
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &length) == 0 && on != 0;
}

bool SendUrgentFd(Fd fd, char byte) {
    return ::send(fd, &byte, 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

bool SetUserTimeout(Fd fd, int ms) {
    const unsigned value = static_cast<unsigned>(ms);
    return ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &value, sizeof value) == 0;
}

Fd BindDatagram(uint32_t address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNoFd;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return kNoFd;
    }
    return fd;
}

long SendDatagramTo(Fd fd, const char* bytes, size_t size, uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return ::sendto(fd, bytes, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

long ReceiveDatagramFrom(Fd fd, char* buffer, size_t size, uint32_t& address, uint16_t& port) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const long received =
        ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &length);
    address = 0;
    if (from.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
        address = ntohl(v4.sin_addr.s_addr);
        port = ntohs(v4.sin_port);
    } else {
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(from).sin6_port);
    }
    return received;
}

Fd BindDatagramV6Loopback(uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNoFd;
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    local.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return kNoFd;
    }
    return fd;
}

long SendDatagramToV6Loopback(Fd fd, const char* bytes, size_t size, uint16_t port) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_addr = in6addr_loopback;
    return ::sendto(fd, bytes, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

int PollFds(std::vector<PollEntry>& entries, int timeoutMs) {
    std::vector<pollfd> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        short events = 0;
        if (entries[i].wanted & kCanRead)
            events |= POLLIN;
        if (entries[i].wanted & kCanWrite)
            events |= POLLOUT;
        fds[i] = pollfd{entries[i].fd, events, 0};
    }
    int result;
    do {
        result = ::poll(fds.data(), fds.size(), timeoutMs);
    } while (result < 0 && errno == EINTR);
    for (size_t i = 0; i < entries.size(); ++i) {
        const short seen = result > 0 ? fds[i].revents : 0;
        entries[i].seen = ((seen & POLLIN) ? kCanRead : 0u) | ((seen & POLLOUT) ? kCanWrite : 0u) |
                          ((seen & (POLLHUP | POLLERR | POLLNVAL)) ? kHungUp : 0u);
    }
    return result;
}

bool WaitReadable(Fd fd, int timeoutMs) {
    std::vector<PollEntry> one{{fd, kCanRead}};
    return PollFds(one, timeoutMs) > 0;
}

int OpenDescriptorCount() {
    return countEntries("/proc/self/fd");
}

int ThreadCount() {
    return countEntries("/proc/self/task");
}

double ProcessorSeconds() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

bool RunningUnderWine() {
    return false;
}

unsigned long ThisProcessId() {
    return static_cast<unsigned long>(::getpid());
}

unsigned long GoneProcessId() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return static_cast<unsigned long>(pid);
}

namespace {

// The calling thread's capabilities (the raw calls: the C library's wrappers
// would act on every thread).
bool threadCapabilities(__user_cap_data_struct (&data)[2], bool set) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

// The powers that let root read a file whatever its mode.
constexpr std::uint32_t kReadAnyFile =
    CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH);
static_assert(CAP_DAC_OVERRIDE < 32 && CAP_DAC_READ_SEARCH < 32);

} // namespace

const char* const UnreadableFile::kReason = "Permission denied";

UnreadableFile::UnreadableFile(const std::filesystem::path& path) : m_path(path) {
    std::filesystem::permissions(m_path, std::filesystem::perms::none);
    __user_cap_data_struct data[2]{};
    if (!threadCapabilities(data, false))
        throw std::runtime_error("capget failed");
    m_setAside = data[0].effective & kReadAnyFile;
    data[0].effective &= ~kReadAnyFile;
    if (!threadCapabilities(data, true))
        throw std::runtime_error("capset failed");
    m_held = true;
}

UnreadableFile::~UnreadableFile() {
    Release();
}

void UnreadableFile::Release() {
    if (!m_held)
        return;
    m_held = false;
    __user_cap_data_struct data[2]{};
    threadCapabilities(data, false);
    data[0].effective |= m_setAside;
    threadCapabilities(data, true);
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);
}

namespace {

Fd newTcp(int family) {
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

} // namespace

namespace {

// address:port as the system's address; false for a text that is no address.
bool addressOf(const std::string& text, uint16_t port, sockaddr_storage& address,
               socklen_t& length) {
    address = {};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        length = sizeof v4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        length = sizeof v6;
        return true;
    }
    return false;
}

} // namespace

Fd ListenOn(const std::string& text, uint16_t port, int backlog) {
    sockaddr_storage address;
    socklen_t length = 0;
    if (!addressOf(text, port, address, length))
        return kNoFd;
    Fd fd = newTcp(address.ss_family);
    if (fd == kNoFd)
        return kNoFd;
    if (address.ss_family == AF_INET6) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, backlog) != 0) {
        CloseFd(fd);
        return kNoFd;
    }
    return fd;
}

Fd StartConnectTo(const std::string& text, uint16_t port) {
    sockaddr_storage address;
    socklen_t length = 0;
    if (!addressOf(text, port, address, length))
        return kNoFd;
    Fd fd = newTcp(address.ss_family);
    if (fd != kNoFd) {
        SetNonBlocking(fd);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    }
    return fd;
}

bool ConnectDatagram(Fd fd, const std::string& text, uint16_t port) {
    sockaddr_storage address;
    socklen_t length = 0;
    return addressOf(text, port, address, length) &&
           ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

} // namespace testing_support
