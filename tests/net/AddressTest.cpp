#include "FakeLookup.h"
#include "net/IdAddressText.h"
#include "net/IdException.h"
#include "net/IdHostLookup.h"
#include "net/IdResolveHost.h"
#include "net/IdStack.h"
#include "net/SocketsOps.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;
using sockets::Family;
using sockets::IpAddress;

std::string textOf(const std::vector<IpAddress>& addresses) {
    std::string text;
    for (const IpAddress& address : addresses)
        text += (text.empty() ? "" : ", ") + IdLookup::AddressText(address);
    return text;
}

// Each text that is an address, as the one form it is written in again.
TEST(Address, ReadsBothFamiliesStrictlyAndWritesOneForm) {
    const struct {
        const char* text;
        const char* written; // nullptr: no address
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"::1", "::1"},
        {"[::1]", "::1"},
        {"::", "::"},
        {"[::]", "::"},
        {"2001:DB8::5", "2001:db8::5"},
        {"2001:0db8:0000:0000:0000:0000:0000:0005", "2001:db8::5"},
        {"fd00::", "fd00::"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
        {"64:ff9b::192.0.2.1", "64:ff9b::c000:201"},
        {"", nullptr},
        {"[]", nullptr},
        {":", nullptr},
        {":::", nullptr},
        {"1::2::3", nullptr},
        {":1::", nullptr},
        {"1::2:", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"12345::", nullptr},
        {"g::", nullptr},
        {"fe80::1%1", nullptr},
        {"fe80::1%eth0", nullptr},
        {"::1/128", nullptr},
        {" ::1", nullptr},
        {"::1 ", nullptr},
        {"[::1", nullptr},
        {"::1]", nullptr},
        {"[127.0.0.1]", nullptr},
        {"::ffff:1.2.3", nullptr},
        {"::1.2.3.4:5", nullptr},
        {"010.0.0.1", "10.0.0.1"}, // plain decimal digits, as the socket layer always read them
        {"1.2.3.256", nullptr},
        {"localhost", nullptr},
    };
    for (const auto& c : cases) {
        const auto address = IdLookup::ParseAddress(c.text);
        if (!c.written) {
            EXPECT_FALSE(address.has_value()) << "'" << c.text << "'";
            continue;
        }
        ASSERT_TRUE(address.has_value()) << "'" << c.text << "'";
        EXPECT_EQ(IdLookup::AddressText(*address), c.written) << "'" << c.text << "'";
        EXPECT_EQ(IdLookup::ParseAddress(c.written), address) << c.written;
    }
}

TEST(Address, AnEndpointPutsAnIPv6AddressInBrackets) {
    const struct {
        const char* text;
        bool read;
    } cases[] = {
        {"127.0.0.1:80", true}, {"[::1]:5173", true}, {"[2001:db8::5]:65535", true},
        {"[::1]:0", true},      {"::1:5173", false},  {"[127.0.0.1]:80", false},
        {"127.0.0.1", false},   {"[::1]", false},     {"[::1]:65536", false},
        {"[::1]:", false},      {"[::1]:+1", false},  {"127.0.0.1: 80", false},
    };
    for (const auto& c : cases) {
        const auto endpoint = IdLookup::ParseEndpoint(c.text);
        EXPECT_EQ(endpoint.has_value(), c.read) << c.text;
        if (endpoint && c.read) {
            EXPECT_EQ(IdLookup::EndpointText(*endpoint), c.text);
        }
    }
}

TEST(Address, AnIPv4MappedAddressCarriesItsIPv4Address) {
    EXPECT_EQ(IdLookup::ParseAddress("::ffff:192.0.2.1")->CarriedV4(), 0xC0000201u);
    EXPECT_EQ(IdLookup::ParseAddress("192.0.2.1")->CarriedV4(), 0xC0000201u);
    EXPECT_EQ(IdLookup::ParseAddress("::192.0.2.1")->CarriedV4(), std::nullopt);
    EXPECT_EQ(IdLookup::ParseAddress("64:ff9b::192.0.2.1")->CarriedV4(), std::nullopt);
    EXPECT_NE(*IdLookup::ParseAddress("::ffff:192.0.2.1"), *IdLookup::ParseAddress("192.0.2.1"));
}

// The order in which a connect tries a host's addresses: the one that the
// program has always connected to first, then the rest as the resolver gave
// them.
TEST(Address, AHostsAddressesComeInTheOrderToTryThem) {
    FakeLookup lookup({{"v4.test", "10.0.0.1"},
                       {"both.test", "2001:db8::1, 10.0.0.1, 2001:db8::2, 10.0.0.2"},
                       {"v6.test", "2001:db8::1, 2001:db8::2"},
                       {"v4first.test", "10.0.0.1, ::1"}});
    const struct {
        const char* host;
        const char* order;
        const char* single; // what ResolveHost gives
    } cases[] = {
        {"localhost", "127.0.0.1, ::1", "127.0.0.1"},
        {"LocalHost", "127.0.0.1, ::1", "127.0.0.1"},
        {"::1", "::1", "::1"},
        {"[::1]", "::1", "::1"},
        {"$7F.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"v4.test", "10.0.0.1", "10.0.0.1"},
        {"both.test", "10.0.0.1, 2001:db8::1, 2001:db8::2, 10.0.0.2", "10.0.0.1"},
        {"v6.test", "2001:db8::1, 2001:db8::2", "2001:db8::1"},
        {"v4first.test", "10.0.0.1, ::1", "10.0.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textOf(IdLookup::ResolveHostAll(c.host)), c.order) << c.host;
        EXPECT_EQ(IdLookup::ResolveHost(c.host), c.single) << c.host;
    }
    EXPECT_THROW(IdLookup::ResolveHostAll("missing.test"), EIdSocketError);
}

// The name's first IPv4 address, as the program has always looked names up;
// a name with IPv6 addresses alone has none.
TEST(Address, TheOldLookupGivesTheFirstIPv4Address) {
    FakeLookup lookup({{"both.test", "2001:db8::1, 10.0.0.3"}, {"v6.test", "::1"}});
    EXPECT_EQ(IdLookup::HostAddress("both.test"), "10.0.0.3");
    EXPECT_THROW(IdLookup::HostAddress("v6.test"), EIdSocketError);
}

// The system's own addresses of both families go through the socket calls
// and come back as they went in.
TEST(Address, SocketsOfBothFamiliesConnectAndNameTheirEnds) {
    TIdStackRef stack;
    for (const Family family : {Family::kIPv4, Family::kIPv6}) {
        const IpAddress loopback = IpAddress::Loopback(family);
        const sockets::Socket listener = sockets::createTcp(sockets::Blocking::kBlocks, family);
        ASSERT_NE(listener, sockets::kInvalidSocket);
        if (family == Family::kIPv6) {
            EXPECT_TRUE(sockets::setV6Only(listener));
        }
        sockets::Endpoint local{loopback, 0};
        ASSERT_TRUE(sockets::bind(listener, local));
        ASSERT_TRUE(sockets::listen(listener, 4));
        ASSERT_TRUE(sockets::localEndpoint(listener, local));
        EXPECT_EQ(local.address, loopback);
        EXPECT_NE(local.port, 0);

        const sockets::Socket client = sockets::createTcp(sockets::Blocking::kDoesNotBlock, family);
        ASSERT_TRUE(
            sockets::connect(client, local, sockets::kInvalidSocket, sockets::kInvalidSocket))
            << sockets::lastError();
        sockets::Endpoint own, peer;
        ASSERT_TRUE(sockets::localEndpoint(client, own));
        sockets::Socket accepted = sockets::kInvalidSocket;
        for (int tries = 0; tries < 200 && accepted == sockets::kInvalidSocket; ++tries) {
            std::vector<sockets::Socket> readable{listener}, none;
            sockets::pollReadable(readable, none, 50, sockets::kInvalidSocket);
            accepted = sockets::accept(listener, peer);
        }
        ASSERT_NE(accepted, sockets::kInvalidSocket);
        EXPECT_EQ(peer, own) << IdLookup::EndpointText(peer);
        EXPECT_EQ(IdLookup::HostText(peer.address),
                  family == Family::kIPv4 ? "127.0.0.1" : "[::1]");
        sockets::close(accepted);
        sockets::close(client);
        sockets::close(listener);
    }
}

} // namespace
