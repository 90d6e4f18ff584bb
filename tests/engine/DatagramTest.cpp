// The UDP mapping with real datagram sockets on 127.0.0.1: what passes, how
// flows begin and end, and what the connection log says of each.

#include "DatagramMapping.h"
#include "FakeLookup.h"
#include "LoopbackPeers.h"
#include "engine/IdMappedPortTCP.h"
#include "net/IdException.h"

namespace {

using namespace datagram_test;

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

// A mapping on every address of the family (the default for IPv4, "::" for
// IPv6) answers from the address that the client wrote to, which a
// connected client (a resolver's socket) takes alone. Linux routes all of
// 127/8 to loopback, so 127.0.0.2 is this machine's as well.
TEST_P(DatagramFamilies, AnswersLeaveFromTheAddressThatTheClientWroteTo) {
    if (RunningUnderWine() && !v6())
        GTEST_SKIP() << "Wine's WSASendMsg ignores IN_PKTINFO, which Windows documents as the "
                        "source (the network layer's test checks the destination received)";
    DatagramEcho echo(GetParam());
    if (v6())
        listenOn("::");
    start(echo.Port());
    server.SetMappedHost(v6() ? "::1" : "127.0.0.1");
    DatagramSocket client(GetParam());
    ASSERT_TRUE(ConnectDatagram(client.Socket(), v6() ? "::1" : "127.0.0.2", port));
    for (const std::string question : {"who", "is", "there"}) {
        ASSERT_EQ(SendFd(client.Socket(), question.data(), question.size()),
                  static_cast<long>(question.size()));
        EXPECT_EQ(client.Receive(10s).value_or("(nothing)"), question);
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
    for (const char* ip : {"127.0.0.1", "::1"})
        listenOn(ip, shared);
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

// As for a stream mapping, an endpoint after the first that asks for port 0
// takes the port that the system gave the first: one mapping, one port.
TEST_F(DatagramMapping, PortZeroOnTwoAddressesIsOnePort) {
    DatagramEcho echo;
    for (const char* ip : {"127.0.0.1", "::1"})
        listenOn(ip);
    start(echo.Port());
    DatagramSocket v4(kLoopbackAddress), v6(kV6Loopback);
    for (DatagramSocket* client : {&v4, &v6}) {
        ASSERT_TRUE(client->SendTo(port, "one port"));
        EXPECT_EQ(client->Receive().value_or("(nothing)"), "one port");
    }
}

// localhost is 127.0.0.1 and then ::1 (without a lookup), and so is the
// answer of a name here: a target on ::1 alone refuses the first address,
// and the flow moves on to the next with what it has sent.
TEST_F(DatagramMapping, AFlowRefusedBeforeAnyAnswerTriesTheTargetsNextAddress) {
    FakeLookup lookup{{"both.test", "127.0.0.1, ::1"}};
    bool started = false;
    for (const char* host : {"localhost", "both.test"}) {
        SCOPED_TRACE(host);
        // An echo on ::1 whose port no datagram socket holds on 127.0.0.1.
        std::unique_ptr<DatagramEcho> echo;
        for (int attempt = 0; attempt < 20; ++attempt) {
            echo = std::make_unique<DatagramEcho>(kV6Loopback);
            const Fd probe = BindDatagram(kLoopbackAddress, echo->Port());
            if (probe != kNoFd) {
                CloseFd(probe);
                break;
            }
        }
        if (!started)
            start(echo->Port());
        started = true;
        server.SetMappedPort(echo->Port());
        server.SetMappedHost(host);
        DatagramSocket client;
        ASSERT_TRUE(client.SendTo(port, "first"));
        // Wine reports the refusal only to a later send, not to the wait: the
        // client asks again until it hears. The first answer is the first
        // datagram, sent again to ::1.
        std::optional<std::string> heard;
        ASSERT_TRUE(WaitFor([&] {
            heard = client.Receive(300ms);
            return heard.has_value() || !client.SendTo(port, "again");
        }));
        EXPECT_EQ(heard.value_or("(nothing)"), "first");
        ASSERT_TRUE(client.SendTo(port, "last"));
        ASSERT_TRUE(WaitFor([&] { return client.Receive(300ms).value_or("") == "last"; }));
    }
    server.SetActive(false);
    for (const TConnectionRecord& line : records->Wait(2)) {
        EXPECT_EQ(line.End, TConnectionEnd::Stopped);
        EXPECT_EQ(line.Target.rfind("[::1]:", 0), 0u) << line.Target;
    }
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
