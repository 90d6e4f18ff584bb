#include "LoopbackPeers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

int msLeft(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool waitReadable(int fd, std::chrono::steady_clock::time_point end) {
    pollfd p{fd, POLLIN, 0};
    int result;
    do {
        result = ::poll(&p, 1, msLeft(end));
    } while (result < 0 && errno == EINTR);
    return result > 0;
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

Client::Client(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

Client::~Client() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Client::Client(Client&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

bool Client::Send(std::string_view bytes) {
    return SendAllFd(m_fd, bytes);
}

void Client::ShutdownSending() {
    ::shutdown(m_fd, SHUT_WR);
}

void Client::Reset() {
    linger l{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(m_fd);
    m_fd = -1;
}

std::string Client::ReadToEnd(bool& ended, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    std::string data;
    char buffer[65536];
    ended = false;
    while (waitReadable(m_fd, end)) {
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ended = true;
            break;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

std::string Client::ReadExactly(size_t n, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    std::string data;
    char buffer[65536];
    while (data.size() < n && waitReadable(m_fd, end)) {
        ssize_t got = ::recv(m_fd, buffer, std::min(sizeof buffer, n - data.size()), 0);
        if (got <= 0)
            break;
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

bool Client::WaitForEnd(std::chrono::milliseconds deadline) {
    bool ended = false;
    ReadToEnd(ended, deadline);
    return ended;
}

Listener::Listener(int backlog) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_fd, backlog);
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

Listener::~Listener() {
    ::close(m_fd);
}

int Listener::Accept(std::chrono::milliseconds deadline) {
    if (!waitReadable(m_fd, std::chrono::steady_clock::now() + deadline))
        return -1;
    return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

Target::Target(Handler handler) : m_handler(std::move(handler)) {
    m_acceptor = std::thread([this] { acceptLoop(); });
}

Target::~Target() {
    m_stop = true;
    m_acceptor.join();
    std::lock_guard lock(m_lock);
    for (std::thread& worker : m_workers)
        worker.join();
}

void Target::acceptLoop() {
    while (!m_stop) {
        int fd = m_listener.Accept(50ms);
        if (fd < 0)
            continue;
        ++m_accepted;
        std::lock_guard lock(m_lock);
        m_workers.emplace_back([this, fd] {
            m_handler(fd);
            ::close(fd);
        });
    }
}

void Target::EchoHandler(int fd) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !SendAllFd(fd, {buffer, static_cast<size_t>(n)}))
            break;
    }
    ::shutdown(fd, SHUT_WR);
}

bool SendAllFd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string ReadToEndFd(int fd, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    std::string data;
    char buffer[65536];
    while (waitReadable(fd, end)) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

uint16_t RefusingPort() {
    Listener probe;
    return probe.Port(); // closed again on return: nothing listens there now
}

bool IsListening(uint16_t port) {
    return Client(port).Connected();
}

bool IsFree(uint16_t port) {
    // With address reuse, as a listener takes it: connections of the past in
    // TIME_WAIT do not hold the port, a listener or a plain bind does.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

int OpenDescriptorCount() {
    return countEntries("/proc/self/fd");
}

int ThreadCount() {
    return countEntries("/proc/self/task");
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string Pattern(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

} // namespace testing_support
