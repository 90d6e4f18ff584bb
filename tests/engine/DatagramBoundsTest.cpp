// The UDP mapping's bounds, and how it tells of what it drops at them: the
// flows at once, the bytes that wait for lookups, the clients that AllowFrom
// refuses; each said at most once per interval.

#include "DatagramMapping.h"
#include "FakeLookup.h"

namespace {

using namespace datagram_test;

// A refused address gets a line at its first datagram, and one line for
// the rest of the interval, with the count of datagrams as its bytes.
TEST_F(DatagramMapping, ARefusedAddressGetsOneLinePerIntervalWithItsCount) {
    DatagramEcho echo;
    server.NoticeInterval = 2s;
    start(echo.Port());
    server.SetAllowFrom(*AllowList::Parse("192.0.2.1"));
    DatagramSocket refused, samePlace;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(refused.SendTo(port, "let me in"));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(samePlace.SendTo(port, "me too"));
    const std::vector<TConnectionRecord> lines = records->Wait(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Client, "127.0.0.1:" + std::to_string(refused.Port()));
    EXPECT_EQ(lines[0].ClientToTarget, 1u);
    EXPECT_EQ(lines[1].Client, "127.0.0.1:" + std::to_string(refused.Port()));
    EXPECT_EQ(lines[1].ClientToTarget, 14u);
    for (const TConnectionRecord& line : lines) {
        EXPECT_EQ(line.End, TConnectionEnd::NotAllowed);
        EXPECT_EQ(line.Target, "");
        EXPECT_EQ(line.TargetToClient, 0u);
    }
    EXPECT_EQ(echo.Echoed(), 0);
    EXPECT_EQ(server.FlowCount(), 0u);
}

// Beyond the refused addresses that a mapping remembers, a refused
// datagram is counted and said instead.
TEST_F(DatagramMapping, RefusedAddressesBeyondTheBoundAreCountedAndSaid) {
    DatagramEcho echo;
    for (const char* ip : {"127.0.0.1", "::1"})
        listenOn(ip);
    server.MaxRefusedAddresses = 1;
    start(echo.Port());
    server.SetAllowFrom(*AllowList::Parse("192.0.2.1"));
    DatagramSocket v4(kLoopbackAddress), v6(kV6Loopback);
    ASSERT_TRUE(v4.SendTo(port, "x"));
    ASSERT_EQ(records->Wait(1).size(), 1u);
    ASSERT_TRUE(v6.SendTo(port, "y"));
    ASSERT_TRUE(v6.SendTo(port, "y"));
    ASSERT_TRUE(WaitFor([&] { return server.DroppedRefused() == 2; }));
    ASSERT_FALSE(notices().empty());
    EXPECT_EQ(notices()[0],
              "Dns: 1 datagrams of more refused clients dropped: 1 refused addresses at once");
    EXPECT_EQ(records->Count(), 1u);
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

// The drops of one interval are said when it ends, whether or not another
// datagram is dropped after them.
TEST_F(DatagramMapping, TheRestOfTheDropsIsSaidWhenTheIntervalEnds) {
    DatagramEcho echo;
    server.MaxFlows = 1;
    server.NoticeInterval = 2s;
    start(echo.Port());
    DatagramSocket a, b, c;
    ASSERT_TRUE(a.SendTo(port, "in"));
    ASSERT_EQ(a.Receive().value_or(""), "in");
    for (DatagramSocket* client : {&b, &b, &b, &c, &c})
        ASSERT_TRUE(client->SendTo(port, "out"));
    ASSERT_TRUE(WaitFor([&] { return server.DroppedDatagrams() == 5; }));
    ASSERT_TRUE(WaitFor([&] { return notices().size() >= 2; }, 10s));
    const std::vector<std::string> said = notices();
    EXPECT_EQ(said[0], "Dns: 1 datagrams of new clients dropped: 1 flows at once");
    EXPECT_EQ(said[1], "Dns: 4 datagrams of new clients dropped: 1 flows at once");
}

// While names are looked up the flows of a mapping keep at most
// WaitingBytes together; more are dropped, counted and said.
TEST_F(DatagramMapping, DatagramsBeyondTheBytesThatWaitForALookupAreDropped) {
    FakeLookup lookup{{"slow.test", "127.0.0.1"}};
    lookup.Hold(20s);
    DatagramEcho echo;
    server.WaitingBytes = 3000;
    start(echo.Port());
    server.SetMappedHost("slow.test");
    DatagramSocket one, two;
    const std::string datagram(1000, 'd');
    for (DatagramSocket* client : {&one, &one, &two, &two, &two})
        ASSERT_TRUE(client->SendTo(port, datagram));
    ASSERT_TRUE(WaitFor([&] { return server.DroppedWaiting() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return lookup.Count() == 2; }));
    lookup.Release();
    for (DatagramSocket* client : {&one, &one, &two})
        EXPECT_EQ(client->Receive().value_or(""), datagram);
    EXPECT_FALSE(two.Receive(300ms).has_value());
    EXPECT_EQ(echo.Echoed(), 3);
    ASSERT_FALSE(notices().empty());
    EXPECT_EQ(notices()[0], "Dns: 1 datagrams waiting for a lookup dropped: 3000 bytes at once");
    // What waited has gone on: the bound has room again.
    ASSERT_TRUE(two.SendTo(port, datagram));
    EXPECT_EQ(two.Receive().value_or(""), datagram);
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

} // namespace
