// The settings of a mapping that runs, changed while connections begin:
// each connection takes them whole, once, so that its target and its name
// in the log always belong together (and ThreadSanitizer finds no race).

#include "LoopbackPeers.h"
#include "engine/IdMappedPortTCP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;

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

  private:
    std::mutex m_lock;
    std::vector<TConnectionRecord> m_records; // guarded by m_lock
};

TMappedPortSettings settingsFor(const std::string& name, uint16_t port,
                                const std::shared_ptr<TConnectionSink>& log) {
    TMappedPortSettings settings;
    settings.MappedHost = "127.0.0.1";
    settings.MappedPort = port;
    settings.MappingName = name;
    settings.Log = log;
    return settings;
}

TEST(SettingsChange, EachConnectionTakesTheSettingsWholeWhileTheyChange) {
    Target a{Target::EchoHandler};
    Target b{Target::EchoHandler};
    auto records = std::make_shared<Records>();
    TIdMappedPortTCP server;
    server.SetSettings(settingsFor("A", a.Port(), records));
    server.SetActive(true);
    const auto port = static_cast<uint16_t>(server.BoundPort());

    constexpr int kPerClient = 20;
    std::atomic<int> relayed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 2; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < kPerClient; ++i) {
                Client client(port);
                if (client.Send("x") && client.ReadExactly(1) == "x")
                    ++relayed;
            }
        });
    }
    for (int flip = 0; relayed.load() < 2 * kPerClient && flip < 100000; ++flip) {
        server.SetSettings(flip % 2 ? settingsFor("B", b.Port(), records)
                                    : settingsFor("A", a.Port(), records));
        std::this_thread::yield();
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(relayed.load(), 2 * kPerClient);

    const std::vector<TConnectionRecord> done = records->Wait(2 * kPerClient);
    ASSERT_EQ(done.size(), static_cast<size_t>(2 * kPerClient));
    for (const TConnectionRecord& record : done) {
        const uint16_t target = record.Mapping == "A" ? a.Port() : b.Port();
        EXPECT_EQ(record.Target, "127.0.0.1:" + std::to_string(target)) << record.Mapping;
    }
}

} // namespace
