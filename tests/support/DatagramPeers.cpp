#include "DatagramPeers.h"

#include <memory>
#include <stdexcept>

namespace testing_support {

namespace {
constexpr size_t kLargest = 65536;
}

DatagramSocket::DatagramSocket(uint32_t address)
    : m_fd(address == kV6Loopback ? BindDatagramV6Loopback(0) : BindDatagram(address, 0)),
      m_v6(address == kV6Loopback) {
    if (m_fd == kNoFd)
        throw std::runtime_error("no datagram socket");
    m_port = BoundPort(m_fd);
}

DatagramSocket::~DatagramSocket() {
    CloseFd(m_fd);
}

bool DatagramSocket::SendTo(uint16_t port, std::string_view bytes, uint32_t address) {
    const long sent = m_v6 ? SendDatagramToV6Loopback(m_fd, bytes.data(), bytes.size(), port)
                           : SendDatagramTo(m_fd, bytes.data(), bytes.size(), address, port);
    return sent == static_cast<long>(bytes.size());
}

std::optional<std::string> DatagramSocket::Receive(std::chrono::milliseconds deadline,
                                                   uint16_t* from) {
    if (!WaitReadable(m_fd, static_cast<int>(deadline.count())))
        return std::nullopt;
    auto area = std::make_unique<char[]>(kLargest);
    uint32_t address = 0;
    uint16_t port = 0;
    const long received = ReceiveDatagramFrom(m_fd, area.get(), kLargest, address, port);
    if (received < 0)
        return std::nullopt;
    if (from)
        *from = port;
    return std::string(area.get(), static_cast<size_t>(received));
}

DatagramEcho::DatagramEcho(uint32_t address) : m_socket(address), m_thread([this] { run(); }) {}

DatagramEcho::~DatagramEcho() {
    m_stop = true;
    m_thread.join();
}

std::set<uint16_t> DatagramEcho::Senders() const {
    std::lock_guard lock(m_lock);
    return m_senders;
}

// Looks at the stop between short waits: a test peer, not the program.
void DatagramEcho::run() {
    auto area = std::make_unique<char[]>(kLargest);
    while (!m_stop) {
        if (!WaitReadable(m_socket.Socket(), 50))
            continue;
        uint32_t address = 0;
        uint16_t port = 0;
        const long received =
            ReceiveDatagramFrom(m_socket.Socket(), area.get(), kLargest, address, port);
        if (received < 0)
            continue;
        {
            std::lock_guard lock(m_lock);
            m_senders.insert(port);
        }
        m_socket.SendTo(port, std::string_view(area.get(), static_cast<size_t>(received)), address);
        ++m_echoed;
    }
}

uint16_t UnboundDatagramPort() {
    DatagramSocket socket; // the port is free again once this closes
    return socket.Port();
}

} // namespace testing_support
