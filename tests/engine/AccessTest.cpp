#include "FakeLookup.h"
#include "LoopbackPeers.h"
#include "engine/AllowList.h"
#include "engine/IdMappedPortTCP.h"
#include "net/IdAddressText.h"
#include "net/IdException.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

constexpr uint32_t kLoopback1 = 0x7F000001, kLoopback2 = 0x7F000002, kLoopback3 = 0x7F000003;

TEST(AllowList, ReadsAddressesAndRangesWithBlanksAroundItems) {
    // Each range as its network's text and its prefix: "127.0.0.1/32".
    const struct {
        const char* text;
        std::vector<std::string> ranges;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"127.0.0.1", {"127.0.0.1/32"}},
        {"127.0.0.1/32", {"127.0.0.1/32"}},
        {"0.0.0.0/0", {"0.0.0.0/0"}},
        {"255.255.255.255", {"255.255.255.255/32"}},
        {"127.0.0.1, 192.168.1.0/24", {"127.0.0.1/32", "192.168.1.0/24"}},
        {" 10.0.0.0/8 ,\t172.16.0.0/12 ", {"10.0.0.0/8", "172.16.0.0/12"}},
        {"127.0.0.2/31", {"127.0.0.2/31"}},
        {"0.0.0.0", {"0.0.0.0/32"}},
        {"::1", {"::1/128"}},
        {"fd00::/8", {"fd00::/8"}},
        {"2001:db8:1::/48", {"2001:db8:1::/48"}},
        {"2001:DB8:0001::/48", {"2001:db8:1::/48"}},
        {"::/0", {"::/0"}},
        {"::", {"::/128"}},
        {"fe80::/10", {"fe80::/10"}},
        {"127.0.0.1, ::1, fd00::/8", {"127.0.0.1/32", "::1/128", "fd00::/8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto list = AllowList::Parse(c.text);
        ASSERT_TRUE(list.has_value());
        std::vector<std::string> ranges;
        for (const AllowList::Range& range : list->Ranges())
            ranges.push_back(IdLookup::AddressText(range.network) + "/" +
                             std::to_string(range.prefix));
        EXPECT_EQ(ranges, c.ranges);
    }
}

// Anything else is unreadable as a whole: no item of it is taken, so a typo
// never lets more clients in than the rest of the list would.
TEST(AllowList, RefusesEveryOtherText) {
    const char* cases[] = {
        "10.0.0.0/33",
        "192.168.1.5/24",
        "127.0.0.1,",
        ",",
        "127.0.0.1,,10.0.0.1",
        "10.0.0.0/",
        "10.0.0.0/+8",
        "10.0.0.0/08",
        "10.0.0.0/-1",
        "10.0.0.0 /8",
        "10.0.0.0/ 8",
        "127.0.0.1 127.0.0.2",
        "127.0.0.256",
        "127.0.0",
        "127.0.0.1.1",
        "127.0.0.01",
        "010.0.0.1",
        "0x7f.0.0.1",
        "+127.0.0.1",
        "127.0.0.-1",
        "127..0.1",
        "localhost",
        "*",
        "everyone",
        "127.0.0.1;10.0.0.1",
        "1.2.3.4/0x8",
        "1.2.3.4//8",
        "1.2.3.1000",
        // IPv6: host bits beyond the prefix, a zone index, brackets, a prefix
        // of the wrong family or written loosely, an IPv4-mapped item.
        "fd00::1/8",
        "::1/127",
        "2001:db8:1::/47",
        "fe80::1%1",
        "fe80::1%eth0",
        "[::1]",
        "[::1]/128",
        "::1/129",
        "::/00",
        "::/+0",
        "::1/ 128",
        ":: 1",
        "1::2::3",
        "::g",
        "::ffff:10.0.0.1",
        "::ffff:10.0.0.0/104",
        "::ffff:0:0/96",
        "127.0.0.1/128",
        "::1,",
        "::1 ::2",
        "2001:db8::/032",
    };
    for (const char* text : cases)
        EXPECT_FALSE(AllowList::Parse(text).has_value()) << text;
}

TEST(AllowList, AllowsTheAddressesOfItsRangesOnly) {
    const struct {
        const char* list;
        const char* address;
        bool allowed;
    } cases[] = {
        {"192.168.1.0/24", "192.168.1.0", true},
        {"192.168.1.0/24", "192.168.1.255", true},
        {"192.168.1.0/24", "192.168.2.0", false},
        {"192.168.1.0/24", "192.168.0.255", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"0.0.0.0/0", "203.0.113.7", true},
        {"0.0.0.0", "203.0.113.7", false},
        {"10.0.0.1, 172.16.0.0/12", "172.31.255.255", true},
        {"10.0.0.1, 172.16.0.0/12", "172.32.0.0", false},
        {"128.0.0.0/1", "127.255.255.255", false},
        {"128.0.0.0/1", "128.0.0.0", true},
        {"127.0.0.1", "", false},
        {"127.0.0.1", "127.0.0.1 ", false},
        {"::1", "::1", true},
        {"::1", "::2", false},
        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe00::1", false},
        {"2001:db8:1::/48", "2001:db8:1:ffff::5", true},
        {"2001:db8:1::/48", "2001:db8:2::5", false},
        {"2001:db8::/33", "2001:db8:7fff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        // Each family against its own ranges: "everyone" of one family is
        // no one of the other.
        {"::/0", "2001:db8::1", true},
        {"::/0", "127.0.0.1", false},
        {"0.0.0.0/0", "::1", false},
        {"::1", "127.0.0.1", false},
        {"127.0.0.1", "::1", false},
        // An IPv4-mapped client is its IPv4 address: an IPv4 list decides,
        // and an IPv6 range that would cover the form never lets it in.
        {"192.0.2.0/24", "::ffff:192.0.2.1", true},
        {"192.0.2.0/24", "::ffff:198.51.100.1", false},
        {"::/0", "::ffff:192.0.2.1", false},
        {"::/0, 10.0.0.0/8", "::ffff:192.0.2.1", false},
        {"::/0, 10.0.0.0/8", "::ffff:10.1.2.3", true},
        {"::1", "[::1]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AllowList::Parse(c.list)->Allows(std::string(c.address)), c.allowed)
            << c.list << " / " << c.address;
}

// Clients bound to two loopback addresses of this machine, against a few
// lists: an allowed one is relayed; any other is closed without a byte,
// before the lookup and the connect, so that the target never sees it.
TEST(Access, AllowFromRelaysTheAllowedAndClosesTheOthersBeforeTheTarget) {
    const struct {
        const char* allowFrom;
        bool from2, from3;
    } cases[] = {
        {"127.0.0.2", true, false},   {"127.0.0.3, 10.0.0.0/8", false, true},
        {"127.0.0.2/31", true, true}, {"10.0.0.0/8", false, false},
        {"0.0.0.0/0", true, true},    {"", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowFrom);
        FakeLookup lookup({{"target.test", "127.0.0.1"}});
        Target echo(Target::EchoHandler);
        TIdMappedPortTCP server;
        server.SetMappedHost("target.test");
        server.SetMappedPort(echo.Port());
        server.SetAllowFrom(*AllowList::Parse(c.allowFrom));
        server.SetActive(true);
        const uint16_t port = static_cast<uint16_t>(server.BoundPort());
        int expected = 0;
        for (const auto& [from, allowed] :
             {std::pair{kLoopback3, c.from3}, {kLoopback2, c.from2}}) {
            Client client(from, kLoopback1, port);
            ASSERT_TRUE(client.Connected());
            if (allowed) {
                ++expected;
                ASSERT_TRUE(client.Send("ping"));
                EXPECT_EQ(client.ReadExactly(4), "ping") << std::hex << from;
            } else {
                bool ended = false;
                EXPECT_EQ(client.ReadToEnd(ended), "") << std::hex << from;
                EXPECT_TRUE(ended) << std::hex << from;
            }
            // A refused client has ended by now: it went no further.
            EXPECT_EQ(lookup.Count(), expected);
            EXPECT_EQ(echo.Accepted(), expected);
        }
        EXPECT_TRUE(server.Active());
    }
}

// One mapping on every address and one on 127.0.0.2 alone, on one port, in
// either order. Linux refuses the second as a port in use whatever its
// address, since the first one listens, and so does Wine, on Linux's sockets.
// Windows itself, with no option on either socket, lets a specific address
// beside a wildcard one of the same user ("Sharing Transport Addresses"), and
// the specific one takes that address's clients: checked on Windows alone.
TEST(Access, ASpecificAddressBesideEveryAddressOnOnePort) {
    const bool shared = kWindows && !RunningUnderWine();
    for (const bool wildcardFirst : {true, false}) {
        SCOPED_TRACE(wildcardFirst ? "every address first" : "127.0.0.2 first");
        Target everywhere(Target::EchoHandler), there(Target::EchoHandler);
        TIdMappedPortTCP wildcard, specific;
        wildcard.SetMappedHost("127.0.0.1");
        wildcard.SetMappedPort(everywhere.Port());
        specific.SetMappedHost("127.0.0.1");
        specific.SetMappedPort(there.Port());
        specific.Bindings.push_back(std::make_unique<TIdSocketHandle>());
        specific.Bindings.front()->IP = "127.0.0.2";
        TIdMappedPortTCP& first = wildcardFirst ? wildcard : specific;
        TIdMappedPortTCP& second = wildcardFirst ? specific : wildcard;
        first.SetActive(true);
        const int32_t port = first.BoundPort();
        second.SetDefaultPort(port);
        specific.Bindings.front()->Port = port;
        if (shared) {
            second.SetActive(true);
        } else {
            EXPECT_THROW(second.SetActive(true), EIdCouldNotBindSocket);
            EXPECT_FALSE(second.Active());
        }
        EXPECT_TRUE(first.Active());
        for (const uint32_t to : {kLoopback1, kLoopback2}) {
            Client client(kLoopback1, to, static_cast<uint16_t>(port));
            if (client.Connected() && client.Send("x")) {
                EXPECT_EQ(client.ReadExactly(1, 5s), "x");
            }
        }
        // The clients to 127.0.0.1 and to 127.0.0.2, as each target saw them.
        const std::pair<int, int> expected = shared          ? std::pair{1, 1}
                                             : wildcardFirst ? std::pair{2, 0}
                                                             : std::pair{0, 1};
        EXPECT_EQ(std::pair(everywhere.Accepted(), there.Accepted()), expected);
    }
}

} // namespace
