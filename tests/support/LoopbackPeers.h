#pragma once
// Small loopback peers for tests: a client socket with deadlines, and targets
// that serve each accepted connection on a thread of their own. 127.0.0.1,
// or ::1 where asked; every port is chosen by the system.

#include "TestSystem.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

using namespace std::chrono_literals;

// Which loopback address a peer uses: 127.0.0.1 or ::1.
enum class Loopback { kIPv4, kIPv6 };

// A connected client socket, closed on destruction.
class Client {
  public:
    explicit Client(uint16_t port, Loopback on = Loopback::kIPv4);
    // From the local address from to to:port (host byte order, loopback).
    Client(uint32_t from, uint32_t to, uint16_t port);
    ~Client();
    Client(Client&& other) noexcept;
    Client(const Client&) = delete;

    bool Connected() const { return m_fd != kNoFd; }
    Fd Socket() const { return m_fd; }
    bool Send(std::string_view bytes);
    void ShutdownSending();
    void Reset(); // close with RST
    // Reads until the peer ends its stream or the deadline passes; ended tells which.
    std::string ReadToEnd(bool& ended, std::chrono::milliseconds deadline = 10s);
    // Reads exactly n bytes (fewer when the stream ends or the deadline passes).
    std::string ReadExactly(size_t n, std::chrono::milliseconds deadline = 10s);
    // True when the peer ends the stream (or resets) within the deadline.
    bool WaitForEnd(std::chrono::milliseconds deadline = 10s);

  private:
    Fd m_fd = kNoFd;
};

// A listening socket on 127.0.0.1 (or ::1) with a port of the system's choosing.
class Listener {
  public:
    explicit Listener(int backlog = 128, Loopback on = Loopback::kIPv4, uint16_t port = 0);
    ~Listener();
    uint16_t Port() const { return m_port; }
    Fd Socket() const { return m_fd; }
    Fd Accept(std::chrono::milliseconds deadline = 10s); // kNoFd on time-out

  private:
    Fd m_fd = kNoFd;
    uint16_t m_port = 0;
};

// Serves every accepted connection with handler(fd) on its own thread; the
// socket is closed after the handler returns. A finished thread is joined
// soon (on Windows even an ended thread holds a handle until then), and
// every thread on destruction.
class Target {
  public:
    using Handler = std::function<void(Fd fd)>;
    // On port, where given (0: the system's choice); Port() is 0 when that
    // port cannot be had.
    explicit Target(Handler handler, Loopback on = Loopback::kIPv4, uint16_t port = 0);
    ~Target();
    uint16_t Port() const { return m_listener.Port(); }
    int Accepted() const { return m_accepted.load(); }

    static void EchoHandler(Fd fd); // echoes until the client ends, then ends
    // Sends name first, then echoes: a client's first bytes tell which of
    // several targets a relay reached.
    static Handler NamedEchoHandler(std::string name);

  private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
        std::mutex fdLock; // held for the close, and for the end's shutdown
        Fd fd = kNoFd;     // kNoFd once closed
    };
    void acceptLoop();
    void joinFinishedWorkers();

    Handler m_handler;
    Listener m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_lock;
    std::list<Worker> m_workers; // guarded by m_lock
    std::thread m_acceptor;
};

// Connects to 127.0.0.1:port again and again on a thread of its own, from
// the first connection that is accepted on, and keeps the longest time that
// connections were refused in between (a time still running counts): how
// long a port was down while one program handed it to another.
class PortWatch {
  public:
    explicit PortWatch(uint16_t port);
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    std::chrono::milliseconds LongestGap() const;

  private:
    void run(uint16_t port);

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_seen{false};                                // accepted once
    std::atomic<std::chrono::steady_clock::rep> m_refusedSince{-1}; // or -1
    std::atomic<std::chrono::milliseconds::rep> m_longest{0};
    std::thread m_thread;
};

// Helpers for handlers.
bool SendAllFd(Fd fd, std::string_view bytes);
std::string ReadToEndFd(Fd fd, std::chrono::milliseconds deadline = 10s);
// Reads exactly n bytes, blocking (fewer when the stream ends first).
std::string ReadExactlyFd(Fd fd, size_t n);

// A port on 127.0.0.1 where nothing listens (connections are refused).
uint16_t RefusingPort();
// n such ports, all different: each is held while the next is picked, since
// a system may hand a port that was just let go of out again at once (Wine
// does).
std::vector<uint16_t> RefusingPorts(size_t n);
// Whether something accepts connections on 127.0.0.1:port.
bool IsListening(uint16_t port);
// Whether the client's first bytes are name, as from a NamedEchoHandler's
// target; the second form connects to 127.0.0.1:port first.
bool Reaches(Client& client, const std::string& name);
bool Reaches(uint16_t port, const std::string& name);

// Repeats pred until it holds or the deadline passes.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds deadline = 10s);
// True once fd reports a hang-up or an error (a reset that has arrived)
// within the deadline.
bool WaitForHangUp(Fd fd, std::chrono::milliseconds deadline = 10s);

// Deterministic pseudo-random bytes.
std::string Pattern(size_t size, uint32_t seed = 1);

} // namespace testing_support
