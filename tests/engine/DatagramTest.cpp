// The UDP mapping with real datagram sockets on 127.0.0.1: what passes, how
// flows begin and end, and what the connection log says of each.

#include "DatagramPeers.h"
#include "FakeLookup.h"
#include "LoopbackPeers.h"
#include "engine/IdMappedPortTCP.h"
#include "engine/IdMappedPortUDP.h"
#include "net/IdException.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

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
    // A mapping to targetPort on loopback (127.0.0.1, or ::1 where the
    // mapping listens on ::1 too), started, with its log.
    void start(uint16_t targetPort, int32_t idleSeconds = 60, bool v6 = false) {
        if (v6) {
            auto endpoint = std::make_unique<TIdSocketHandle>();
            endpoint->IP = "::1";
            server.Bindings.push_back(std::move(endpoint));
        }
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

std::string pattern(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7));
    return bytes;
}

// Both families: the mapping, its clients and its target on 127.0.0.1, or
// all of them on ::1.
class DatagramFamilies : public DatagramMapping, public ::testing::WithParamInterface<uint32_t> {
  protected:
    bool v6() const { return GetParam() == kV6Loopback; }
    std::string hostText() const { return v6() ? "[::1]" : "127.0.0.1"; }
};

// Each datagram comes back as one, whole and in order, from the port that
// the client wrote to, up to the largest that IPv4 carries.
TEST_P(DatagramFamilies, EchoesDatagramsWholeAndInOrderFromTheMappingsPort) {
    DatagramEcho echo(GetParam());
    start(echo.Port(), 60, v6());
    DatagramSocket client(GetParam());
    const size_t sizes[] = {1, 1400, TIdMappedPortUDP::kLargestDatagram, 0, 1400, 1};
    char seed = 'a';
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string sent = pattern(size, seed++);
        ASSERT_TRUE(client.SendTo(port, sent));
        uint16_t from = 0;
        const std::optional<std::string> answer = client.Receive(10s, &from);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->size(), sent.size());
        EXPECT_TRUE(*answer == sent);
        EXPECT_EQ(from, port);
    }
    // A burst keeps its order and its boundaries too.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(client.SendTo(port, std::string(static_cast<size_t>(i + 1), 'x')));
    for (int i = 0; i < 20; ++i) {
        const std::optional<std::string> answer = client.Receive();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->size(), static_cast<size_t>(i + 1));
    }
    EXPECT_EQ(server.FlowCount(), 1u);
}

TEST_P(DatagramFamilies, EachClientHasAFlowOfItsOwnAndGetsItsOwnAnswers) {
    DatagramEcho echo(GetParam());
    start(echo.Port(), 60, v6());
    DatagramSocket one(GetParam()), two(GetParam());
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(one.SendTo(port, "one " + std::to_string(round)));
        ASSERT_TRUE(two.SendTo(port, "two " + std::to_string(round)));
        EXPECT_EQ(one.Receive().value_or(""), "one " + std::to_string(round));
        EXPECT_EQ(two.Receive().value_or(""), "two " + std::to_string(round));
    }
    EXPECT_EQ(server.FlowCount(), 2u);
    EXPECT_EQ(echo.Senders().size(), 2u) << "each flow has a socket of its own";
    server.SetActive(false);
    const std::vector<TConnectionRecord> lines = records->Wait(2);
    ASSERT_EQ(lines.size(), 2u);
    for (const TConnectionRecord& line : lines) {
        EXPECT_TRUE(line.Client == hostText() + ":" + std::to_string(one.Port()) ||
                    line.Client == hostText() + ":" + std::to_string(two.Port()))
            << line.Client;
        EXPECT_EQ(line.Target, hostText() + ":" + std::to_string(echo.Port()));
        EXPECT_EQ(line.ClientToTarget, 25u); // five of "one 0" or "two 0"
        EXPECT_EQ(line.TargetToClient, 25u);
    }
}

INSTANTIATE_TEST_SUITE_P(Loopback, DatagramFamilies,
                         ::testing::Values(kLoopbackAddress, kV6Loopback), [](const auto& param) {
                             return std::string(param.param == kV6Loopback ? "IPv6" : "IPv4");
                         });

TEST_F(DatagramMapping, AFlowEndsAfterItsIdleTimeWithItsLine) {
    DatagramEcho echo;
    start(echo.Port(), 1);
    DatagramSocket client;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.SendTo(port, "ping"));
    ASSERT_EQ(client.Receive().value_or(""), "ping");
    ASSERT_EQ(server.FlowCount(), 1u);
    ASSERT_TRUE(WaitFor([&] { return server.FlowCount() == 0; }, 10s));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 8s);
    const std::vector<TConnectionRecord> lines = records->Wait(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].End, TConnectionEnd::Idle);
    EXPECT_EQ(lines[0].Client, "127.0.0.1:" + std::to_string(client.Port()));
    EXPECT_EQ(lines[0].Target, "127.0.0.1:" + std::to_string(echo.Port()));
    EXPECT_EQ(lines[0].ClientToTarget, 4u);
    EXPECT_EQ(lines[0].TargetToClient, 4u);
    EXPECT_EQ(lines[0].Mapping, "Dns");
    // The client's next datagram opens a new flow.
    ASSERT_TRUE(client.SendTo(port, "again"));
    EXPECT_EQ(client.Receive().value_or(""), "again");
}

// The system reports the target's closed port on the flow's connected
// socket; the flow ends on it, and the mapping goes on.
TEST_F(DatagramMapping, ATargetWhosePortIsClosedEndsTheFlowAsRefused) {
    start(UnboundDatagramPort());
    DatagramSocket client;
    ASSERT_TRUE(client.SendTo(port, "anyone?"));
    ASSERT_TRUE(WaitFor(
        [&] {
            if (server.FlowCount() == 0 && records->Count() >= 1)
                return true;
            client.SendTo(port, "anyone?"); // the report follows a datagram sent
            return false;
        },
        10s));
    const std::vector<TConnectionRecord> lines = records->Wait(1);
    EXPECT_EQ(lines[0].End, TConnectionEnd::TargetRefused);
    EXPECT_TRUE(server.Active());
    DatagramEcho echo;
    server.SetMappedPort(echo.Port());
    DatagramSocket other;
    ASSERT_TRUE(other.SendTo(port, "still here"));
    EXPECT_EQ(other.Receive().value_or(""), "still here");
}

// The mapping listens on 127.0.0.1 and on ::1 and admits ::1 alone.
TEST_F(DatagramMapping, AClientThatAllowFromRefusesGetsNoFlowAndNoLookup) {
    FakeLookup lookup{{"target.test", "127.0.0.1"}};
    DatagramEcho echo;
    // One port on both: the system gave it to a datagram socket of
    // 127.0.0.1 a moment ago, and IPv6 keeps ports of its own.
    const uint16_t shared = UnboundDatagramPort();
    for (const char* ip : {"127.0.0.1", "::1"}) {
        auto endpoint = std::make_unique<TIdSocketHandle>();
        endpoint->IP = ip;
        endpoint->Port = shared;
        server.Bindings.push_back(std::move(endpoint));
    }
    start(echo.Port());
    ASSERT_EQ(port, shared);
    server.SetAllowFrom(*AllowList::Parse("::1"));
    server.SetMappedHost("target.test");
    DatagramSocket refused(kLoopbackAddress);
    ASSERT_TRUE(refused.SendTo(port, "let me in"));
    EXPECT_FALSE(refused.Receive(500ms).has_value());
    DatagramSocket allowed(kV6Loopback);
    ASSERT_TRUE(allowed.SendTo(port, "hello"));
    EXPECT_EQ(allowed.Receive().value_or(""), "hello");
    EXPECT_EQ(lookup.Count(), 1) << "the refused client's datagram was dropped before any lookup";
    EXPECT_EQ(echo.Senders().size(), 1u);
    const std::vector<TConnectionRecord> lines = records->Wait(1);
    EXPECT_EQ(lines[0].End, TConnectionEnd::NotAllowed);
    EXPECT_EQ(lines[0].Client, "127.0.0.1:" + std::to_string(refused.Port()));
    EXPECT_EQ(lines[0].Target, "");
}

TEST_F(DatagramMapping, NewClientsBeyondTheBoundAreDroppedCountedAndSaidOnce) {
    DatagramEcho echo;
    server.MaxFlows = 2;
    start(echo.Port());
    DatagramSocket a, b, c, d;
    for (DatagramSocket* client : {&a, &b}) {
        ASSERT_TRUE(client->SendTo(port, "in"));
        ASSERT_EQ(client->Receive().value_or(""), "in");
    }
    ASSERT_TRUE(c.SendTo(port, "out"));
    ASSERT_TRUE(d.SendTo(port, "out"));
    ASSERT_TRUE(WaitFor([&] { return server.DroppedDatagrams() == 2; }));
    EXPECT_FALSE(c.Receive(300ms).has_value());
    EXPECT_EQ(server.FlowCount(), 2u);
    const std::vector<std::string> said = notices();
    ASSERT_EQ(said.size(), 1u) << "said once per interval";
    EXPECT_EQ(said[0], "Dns: 1 datagrams of new clients dropped: 2 flows at once");
    // A client with a flow still passes.
    ASSERT_TRUE(a.SendTo(port, "still"));
    EXPECT_EQ(a.Receive().value_or(""), "still");
}

TEST_F(DatagramMapping, TheDropsAreSaidAgainAfterTheInterval) {
    DatagramEcho echo;
    server.MaxFlows = 1;
    server.NoticeInterval = 200ms;
    start(echo.Port());
    DatagramSocket a, b;
    ASSERT_TRUE(a.SendTo(port, "in"));
    ASSERT_EQ(a.Receive().value_or(""), "in");
    ASSERT_TRUE(WaitFor([&] {
        b.SendTo(port, "out");
        return notices().size() >= 2;
    }));
    EXPECT_GE(server.DroppedDatagrams(), 2u);
}

// The stop ends every flow, each with its line, and waits for their threads.
TEST_F(DatagramMapping, TheStopEndsEveryFlow) {
    DatagramEcho echo;
    start(echo.Port());
    DatagramSocket clients[3];
    for (DatagramSocket& client : clients) {
        ASSERT_TRUE(client.SendTo(port, "x"));
        ASSERT_EQ(client.Receive().value_or(""), "x");
    }
    ASSERT_EQ(server.FlowCount(), 3u);
    const auto began = std::chrono::steady_clock::now();
    server.SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_EQ(server.FlowCount(), 0u);
    const std::vector<TConnectionRecord> lines = records->Wait(3);
    ASSERT_EQ(lines.size(), 3u);
    for (const TConnectionRecord& line : lines)
        EXPECT_EQ(line.End, TConnectionEnd::Stopped);
    // It starts again on the same port.
    server.SetDefaultPort(port);
    server.SetActive(true);
    ASSERT_TRUE(clients[0].SendTo(port, "back"));
    EXPECT_EQ(clients[0].Receive().value_or(""), "back");
}

// A flow whose target's name is still being looked up is let go of at the
// stop, which does not wait for the lookup.
TEST_F(DatagramMapping, TheStopDoesNotWaitForALookup) {
    FakeLookup lookup{{"slow.test", "127.0.0.1"}};
    lookup.Hold(20s);
    DatagramEcho echo;
    start(echo.Port());
    server.SetMappedHost("slow.test");
    DatagramSocket client;
    ASSERT_TRUE(client.SendTo(port, "x"));
    ASSERT_TRUE(WaitFor([&] { return lookup.Count() == 1; }));
    const auto began = std::chrono::steady_clock::now();
    server.SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    const std::vector<TConnectionRecord> lines = records->Wait(1);
    EXPECT_EQ(lines[0].End, TConnectionEnd::Stopped);
    lookup.Release();
    ASSERT_TRUE(WaitFor([&] { return lookup.Finished() == 1; }));
}

TEST_F(DatagramMapping, ATcpAndAUdpMappingShareOnePort) {
    DatagramEcho datagrams;
    Target streams{Target::EchoHandler};
    TIdMappedPortTCP tcp;
    tcp.SetMappedHost("127.0.0.1");
    tcp.SetMappedPort(streams.Port());
    // The port that the system gives the datagram socket may be one that a
    // stream socket of another program holds: then another one.
    for (int attempt = 0; attempt < 20 && !tcp.Active(); ++attempt) {
        server.SetActive(false);
        server.SetDefaultPort(0);
        start(datagrams.Port());
        tcp.SetDefaultPort(port);
        try {
            tcp.SetActive(true);
        } catch (const EIdCouldNotBindSocket&) {
        }
    }
    ASSERT_TRUE(tcp.Active());
    ASSERT_EQ(tcp.BoundPort(), port);
    DatagramSocket udpClient;
    ASSERT_TRUE(udpClient.SendTo(port, "by datagram"));
    EXPECT_EQ(udpClient.Receive().value_or(""), "by datagram");
    Client tcpClient(port);
    ASSERT_TRUE(tcpClient.Send("by stream"));
    EXPECT_EQ(tcpClient.ReadExactly(9), "by stream");
}

TEST_F(DatagramMapping, APortThatAnotherDatagramSocketHoldsFailsTheStart) {
    DatagramSocket holder(0);
    server.SetDefaultPort(holder.Port());
    EXPECT_THROW(server.SetActive(true), EIdCouldNotBindSocket);
    EXPECT_FALSE(server.Active());
}

} // namespace
