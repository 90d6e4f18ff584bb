#pragma once
// Loopback peers for datagram tests: a UDP socket with deadlines, and a
// target that echoes every datagram to its sender on a thread of its own.
// Every port is chosen by the system.

#include "TestSystem.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

inline constexpr uint32_t kLoopbackAddress = 0x7F000001;
// The address that stands for ::1 where a test names one: no IPv4 address
// of loopback is all ones.
inline constexpr uint32_t kV6Loopback = 0xFFFFFFFF;

// A UDP socket bound to a loopback address (kV6Loopback: ::1), closed on
// destruction; it sends to an address of its own family.
class DatagramSocket {
  public:
    explicit DatagramSocket(uint32_t address = kLoopbackAddress);
    ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    Fd Socket() const { return m_fd; }
    uint16_t Port() const { return m_port; }
    bool SendTo(uint16_t port, std::string_view bytes, uint32_t address = kLoopbackAddress);
    // The next datagram within the deadline; its sender's port into from.
    std::optional<std::string>
    Receive(std::chrono::milliseconds deadline = std::chrono::seconds(10),
            uint16_t* from = nullptr);

  private:
    Fd m_fd = kNoFd;
    uint16_t m_port = 0;
    bool m_v6 = false;
};

// Sends every datagram back to its sender, unchanged.
class DatagramEcho {
  public:
    explicit DatagramEcho(uint32_t address = kLoopbackAddress);
    ~DatagramEcho();
    uint16_t Port() const { return m_socket.Port(); }
    // The datagrams echoed so far, and the senders' ports seen.
    int Echoed() const { return m_echoed.load(); }
    std::set<uint16_t> Senders() const;

  private:
    void run();

    DatagramSocket m_socket;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_echoed{0};
    mutable std::mutex m_lock;
    std::set<uint16_t> m_senders; // guarded by m_lock
    std::thread m_thread;
};

// A loopback port where no datagram socket is bound (datagrams sent there
// are answered with the system's "port unreachable").
uint16_t UnboundDatagramPort();

} // namespace testing_support
