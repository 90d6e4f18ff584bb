#pragma once
// The fixture of the UDP mapping's tests: a started mapping to a target on
// loopback, with the records of its log and the notices that it gives.

#include "DatagramPeers.h"
#include "LoopbackPeers.h"
#include "engine/IdMappedPortUDP.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace datagram_test {

using namespace testing_support;
using namespace std::chrono_literals;

class Records : public TConnectionSink {
  public:
    void Add(TConnectionRecord record) override {
        std::lock_guard lock(m_lock);
        m_records.push_back(std::move(record));
    }
    std::vector<TConnectionRecord> Wait(size_t count) {
        WaitFor([&] {
            std::lock_guard lock(m_lock);
            return m_records.size() >= count;
        });
        std::lock_guard lock(m_lock);
        return m_records;
    }
    size_t Count() {
        std::lock_guard lock(m_lock);
        return m_records.size();
    }

  private:
    std::mutex m_lock;
    std::vector<TConnectionRecord> m_records; // guarded by m_lock
};

class DatagramMapping : public ::testing::Test {
  protected:
    // Stopped before the notices that its listener may still give are gone.
    ~DatagramMapping() override { server.SetActive(false); }

    // A mapping to targetPort on loopback (127.0.0.1, or ::1 where the
    // mapping listens on ::1 too), started, with its log.
    void start(uint16_t targetPort, int32_t idleSeconds = 60, bool v6 = false) {
        if (v6)
            listenOn("::1");
        TMappedPortSettings settings;
        settings.MappedHost = v6 ? "::1" : "127.0.0.1";
        settings.MappedPort = targetPort;
        settings.MappingName = "Dns";
        settings.Log = records;
        settings.IdleSeconds = idleSeconds;
        settings.Notice = [this](const std::string& text) {
            std::lock_guard lock(m_noticeLock);
            m_notices.push_back(text);
        };
        server.SetSettings(settings);
        server.SetActive(true);
        port = static_cast<uint16_t>(server.BoundPort());
    }
    // One more address that the mapping listens on, before the start; port 0
    // after the first is the first's.
    void listenOn(const std::string& ip, uint16_t onPort = 0) {
        auto endpoint = std::make_unique<TIdSocketHandle>();
        endpoint->IP = ip;
        endpoint->Port = onPort;
        server.Bindings.push_back(std::move(endpoint));
    }
    std::vector<std::string> notices() {
        std::lock_guard lock(m_noticeLock);
        return m_notices;
    }

    std::shared_ptr<Records> records = std::make_shared<Records>();
    TIdMappedPortUDP server;
    uint16_t port = 0;

  private:
    std::mutex m_noticeLock;
    std::vector<std::string> m_notices; // guarded by m_noticeLock
};

inline std::string pattern(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7));
    return bytes;
}

} // namespace datagram_test
