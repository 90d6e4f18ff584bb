#include "LoopbackPeers.h"

#include <algorithm>
#include <memory>

namespace testing_support {
namespace {

int msLeft(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads until the stream ends, n bytes have come or the deadline passes.
std::string readUntil(Fd fd, size_t n, std::chrono::steady_clock::time_point end, bool& ended) {
    std::string data;
    char buffer[65536];
    ended = false;
    while (data.size() < n && WaitReadable(fd, msLeft(end))) {
        long got = RecvFd(fd, buffer, std::min(sizeof buffer, n - data.size()));
        if (got <= 0) {
            ended = true;
            break;
        }
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

} // namespace

Client::Client(uint16_t port, Loopback on)
    : m_fd(on == Loopback::kIPv4 ? ConnectLoopback(port) : ConnectLoopback6(port)) {}

Client::Client(uint32_t from, uint32_t to, uint16_t port) : m_fd(ConnectFromTo(from, to, port)) {}

Client::~Client() {
    if (m_fd != kNoFd)
        CloseFd(m_fd);
}

Client::Client(Client&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = kNoFd;
}

bool Client::Send(std::string_view bytes) {
    return SendAllFd(m_fd, bytes);
}

void Client::ShutdownSending() {
    ShutdownSendingFd(m_fd);
}

void Client::Reset() {
    ResetOnClose(m_fd);
    CloseFd(m_fd);
    m_fd = kNoFd;
}

std::string Client::ReadToEnd(bool& ended, std::chrono::milliseconds deadline) {
    return readUntil(m_fd, std::string::npos, std::chrono::steady_clock::now() + deadline, ended);
}

std::string Client::ReadExactly(size_t n, std::chrono::milliseconds deadline) {
    bool ended = false;
    return readUntil(m_fd, n, std::chrono::steady_clock::now() + deadline, ended);
}

bool Client::WaitForEnd(std::chrono::milliseconds deadline) {
    bool ended = false;
    ReadToEnd(ended, deadline);
    return ended;
}

Listener::Listener(int backlog, Loopback on, uint16_t port)
    : m_fd(on == Loopback::kIPv4 ? ListenLoopback(port, backlog) : ListenLoopback6(port, backlog)) {
    m_port = m_fd != kNoFd ? BoundPort(m_fd) : 0;
}

Listener::~Listener() {
    if (m_fd != kNoFd)
        CloseFd(m_fd);
}

Fd Listener::Accept(std::chrono::milliseconds deadline) {
    if (!WaitReadable(m_fd, static_cast<int>(deadline.count())))
        return kNoFd;
    return AcceptFd(m_fd);
}

Target::Target(Handler handler, Loopback on, uint16_t port)
    : m_handler(std::move(handler)), m_listener(128, on, port) {
    m_acceptor = std::thread([this] { acceptLoop(); });
}

Target::~Target() {
    m_stop = true;
    m_acceptor.join();
    std::lock_guard lock(m_lock);
    // A connection whose peer never ends it (under Wine a relay's socket can
    // outlive its ended process) is shut down both ways, so that its worker
    // wakes and the end of a test never waits on it.
    for (Worker& worker : m_workers) {
        std::lock_guard fdLock(worker.fdLock);
        if (worker.fd != kNoFd && !WakeFd(worker.fd))
            worker.fd = kNoFd; // closed by the wake
    }
    for (Worker& worker : m_workers)
        worker.thread.join();
}

void Target::acceptLoop() {
    while (!m_stop) {
        joinFinishedWorkers();
        Fd fd = m_listener.Accept(50ms);
        if (fd == kNoFd)
            continue;
        ++m_accepted;
        std::lock_guard lock(m_lock);
        Worker& worker = m_workers.emplace_back();
        worker.fd = fd;
        worker.thread = std::thread([this, fd, &worker] {
            m_handler(fd);
            {
                std::lock_guard fdLock(worker.fdLock);
                if (worker.fd != kNoFd)
                    CloseFd(fd);
                worker.fd = kNoFd;
            }
            worker.done = true;
        });
    }
}

void Target::joinFinishedWorkers() {
    std::lock_guard lock(m_lock);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done.load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void Target::EchoHandler(Fd fd) {
    char buffer[65536];
    for (;;) {
        long n = RecvFd(fd, buffer, sizeof buffer);
        if (n <= 0 || !SendAllFd(fd, {buffer, static_cast<size_t>(n)}))
            break;
    }
    ShutdownSendingFd(fd);
}

Target::Handler Target::NamedEchoHandler(std::string name) {
    return [name = std::move(name)](Fd fd) {
        if (SendAllFd(fd, name))
            EchoHandler(fd);
    };
}

bool Reaches(Client& client, const std::string& name) {
    return client.Connected() && client.ReadExactly(name.size(), 10s) == name;
}

bool Reaches(uint16_t port, const std::string& name) {
    Client client(port);
    return Reaches(client, name);
}

bool SendAllFd(Fd fd, std::string_view bytes) {
    while (!bytes.empty()) {
        long n = SendFd(fd, bytes.data(), bytes.size());
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string ReadToEndFd(Fd fd, std::chrono::milliseconds deadline) {
    bool ended = false;
    return readUntil(fd, std::string::npos, std::chrono::steady_clock::now() + deadline, ended);
}

std::string ReadExactlyFd(Fd fd, size_t n) {
    std::string data;
    char buffer[4096];
    while (data.size() < n) {
        long got = RecvFd(fd, buffer, std::min(sizeof buffer, n - data.size()));
        if (got <= 0)
            break;
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

uint16_t RefusingPort() {
    Listener probe;
    return probe.Port(); // closed again on return: nothing listens there now
}

std::vector<uint16_t> RefusingPorts(size_t n) {
    std::vector<std::unique_ptr<Listener>> probes;
    std::vector<uint16_t> ports;
    for (size_t i = 0; i < n; ++i) {
        probes.push_back(std::make_unique<Listener>());
        ports.push_back(probes.back()->Port());
    }
    return ports; // closed again on return
}

PortWatch::PortWatch(uint16_t port) : m_thread([this, port] { run(port); }) {}

PortWatch::~PortWatch() {
    m_stop = true;
    m_thread.join();
}

void PortWatch::run(uint16_t port) {
    using Clock = std::chrono::steady_clock;
    while (!m_stop) {
        const Fd fd = ConnectLoopback(port);
        const Clock::rep now = Clock::now().time_since_epoch().count();
        if (fd != kNoFd) {
            CloseFd(fd);
            m_seen = true;
            const Clock::rep since = m_refusedSince.exchange(-1);
            if (since >= 0)
                m_longest = std::max(m_longest.load(),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                         Clock::duration(now - since))
                                         .count());
        } else if (m_seen && m_refusedSince.load() < 0) {
            m_refusedSince = now;
        }
        std::this_thread::sleep_for(5ms);
    }
}

std::chrono::milliseconds PortWatch::LongestGap() const {
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds longest{m_longest.load()};
    const Clock::rep since = m_refusedSince.load();
    if (since >= 0)
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        Clock::now() - Clock::time_point(Clock::duration(since))));
    return longest;
}

bool IsListening(uint16_t port) {
    return Client(port).Connected();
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

bool WaitForHangUp(Fd fd, std::chrono::milliseconds deadline) {
    return WaitFor(
        [fd] {
            std::vector<PollEntry> one{{fd, kCanRead}};
            return PollFds(one, 0) > 0 && (one[0].seen & kHungUp) != 0;
        },
        deadline);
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
