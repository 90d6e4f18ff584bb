#include "FakeLookup.h"
#include "LoopbackPeers.h"
#include "ResettingPeer.h"
#include "net/IdException.h"
#include "net/IdHostLookup.h"
#include "net/IdResolveHost.h"
#include "net/IdTCPClient.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace testing_support;

TEST(Client, DottedQuadFollowsTheIntegerTextRule) {
    const struct {
        const char* text;
        bool quad;
    } cases[] = {
        {"127.0.0.1", true},   {"0.0.0.0", true},     {"255.255.255.255", true},
        {"010.000.0.1", true}, {" 1. 2. 3. 4", true}, {"$7F.0.0.1", true},
        {"0x7f.0.0.1", true},  {"+1.2.3.4", true},    {"10.0.0.256", false},
        {"1.2.3.4.5", false},  {"1.2.3", false},      {"1.2.3.4 ", false},
        {"-1.2.3.4", false},   {"1..3.4", false},     {"a.b.c.d", false},
        {"", false},           {"localhost", false},  {"1.2.3.$100", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdLookup::IsDottedQuad(c.text), c.quad) << "'" << c.text << "'";
}

// Only a host that is neither "LOCALHOST" (in any case) nor a dotted quad
// reaches the lookup.
TEST(Client, OnlyAHostThatIsNoLocalhostAndNoDottedQuadIsLookedUp) {
    // Answers for the names that must not be looked up, too, so that a lookup
    // shows as a wrong address as well as in the count.
    FakeLookup lookup({{"target.test", "10.9.8.7"},
                       {"10.0.0.256", "10.9.8.6"},
                       {"localhost", "10.9.8.5"},
                       {"LocalHost", "10.9.8.5"},
                       {"LOCALHOST", "10.9.8.5"},
                       {"lOcAlHoSt", "10.9.8.5"},
                       {"10.1.2.3", "10.9.8.5"}});
    const struct {
        const char* host;
        const char* address;
        bool lookedUp;
    } cases[] = {
        {"localhost", "127.0.0.1", false}, {"LocalHost", "127.0.0.1", false},
        {"LOCALHOST", "127.0.0.1", false}, {"lOcAlHoSt", "127.0.0.1", false},
        {"10.1.2.3", "10.1.2.3", false},   {"010.001.$0A.0x10", "10.1.10.16", false},
        {"target.test", "10.9.8.7", true}, {"10.0.0.256", "10.9.8.6", true},
    };
    for (const auto& c : cases) {
        const int before = lookup.Count();
        EXPECT_EQ(IdLookup::ResolveHost(c.host), c.address) << c.host;
        EXPECT_EQ(lookup.Count() - before, c.lookedUp ? 1 : 0) << c.host;
    }
    EXPECT_EQ(lookup.Names(), (std::vector<std::string>{"target.test", "10.0.0.256"}));
}

// The empty host is this machine: the first IPv4 address of its own name,
// or the loopback address when that name gives none.
TEST(Client, TheEmptyHostIsThisMachine) {
    const std::string ownName = IdLookup::LocalHostName();
    ASSERT_FALSE(ownName.empty());
    const struct {
        bool answered;
        const char* address;
    } cases[] = {{true, "10.9.8.4"}, {false, "127.0.0.1"}};
    for (const auto& c : cases) {
        FakeLookup lookup;
        if (c.answered)
            lookup.Answer(ownName, "10.9.8.4");
        EXPECT_EQ(IdLookup::ResolveHost(""), c.address);
        EXPECT_EQ(lookup.Names(), std::vector<std::string>{ownName});
    }
}

TEST(Client, ConnectsSendsAndReadsAChunkAtATime) {
    Target echo(Target::EchoHandler);
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = echo.Port() + 65536; // only the low 16 bits count
    client.OpenConnection();
    EXPECT_TRUE(client.IsConnected());
    EXPECT_THROW(client.OpenConnection(), EIdAlreadyConnected);

    client.SendAll(std::string(100000, 'a'));
    std::string back;
    while (back.size() < 100000) {
        std::string chunk = client.ReadAvailable();
        ASSERT_LE(chunk.size(), 32768u);
        back += chunk;
    }
    EXPECT_EQ(back, std::string(100000, 'a'));

    client.CloseConnection();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.SocketHandle(), Id_INVALID_SOCKET);
    EXPECT_EQ(client.ReadAvailable(), "");
    EXPECT_THROW(client.SendAll("x"), EIdConnClosedGracefully);
    client.SendAll(""); // nothing to send: nothing tested
}

// The local address is asked of the system only when read; both ends must
// still name each other, and a new socket must not show the last one's.
TEST(Client, BothEndsKnowTheirAddressesWhenAsked) {
    Listener listener;
    TIdTCPClient client;
    client.Host = "localhost";
    client.Port = listener.Port();
    client.OpenConnection();
    TIdSocketHandle accepted;
    ASSERT_TRUE(accepted.Accept(listener.Socket()));

    TIdSocketHandle& outbound = client.Socket();
    EXPECT_EQ(outbound.PeerIP(), "127.0.0.1");
    EXPECT_EQ(outbound.PeerPort(), listener.Port());
    EXPECT_EQ(accepted.LocalIP(), "127.0.0.1");
    EXPECT_EQ(accepted.LocalPort(), listener.Port());
    EXPECT_EQ(accepted.PeerIP(), outbound.LocalIP());
    EXPECT_EQ(accepted.PeerPort(), outbound.LocalPort());
    EXPECT_NE(outbound.LocalPort(), 0);

    client.CloseConnection();
    Listener second;
    client.Port = second.Port();
    client.OpenConnection();
    EXPECT_EQ(client.Socket().PeerPort(), second.Port());
    TIdSocketHandle next;
    ASSERT_TRUE(next.Accept(second.Socket()));
    EXPECT_EQ(next.PeerPort(), client.Socket().LocalPort());
}

TEST(Client, PeersEndOfStreamClosesTheConnection) {
    Target answerAndClose([](Fd fd) { SendAllFd(fd, "bye"); });
    TIdTCPClient client;
    client.Host = "localhost";
    client.Port = answerAndClose.Port();
    client.OpenConnection();
    std::string got;
    while (client.IsConnected())
        got += client.ReadAvailable();
    EXPECT_EQ(got, "bye");
    EXPECT_EQ(client.SocketHandle(), Id_INVALID_SOCKET);
}

TEST(Client, FailedOpenRaisesTheSocketErrorAndLeavesNoSocket) {
    const struct {
        std::string host;
        int port;
        int code;
    } cases[] = {
        {"127.0.0.1", RefusingPort(), 10061},
        {"no.such.host", 80, 11001},
    };
    FakeLookup lookup; // answers no name
    for (const auto& c : cases) {
        TIdTCPClient client;
        client.Host = c.host;
        client.Port = c.port;
        try {
            client.OpenConnection();
            ADD_FAILURE() << "connected to '" << c.host << "'";
        } catch (const EIdSocketError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
        }
        EXPECT_EQ(client.SocketHandle(), Id_INVALID_SOCKET);
        EXPECT_FALSE(client.IsConnected());
    }
}

// A reset that reaches a receive raises 10054 and leaves the socket open for
// its owner to close, on Linux as on Windows. Wine reads a reset as the end
// of the stream (a difference of Wine's own), so under Wine the test checks
// that: the receive gives nothing and closes the connection.
TEST(Client, AResetReachesTheNextReceiveAsTheSocketError) {
    std::atomic<bool> byteRead{false};
    Target resetter([&](Fd fd) {
        SendAllFd(fd, "x");
        WaitFor([&] { return byteRead.load(); }); // a reset drops what waits unread
        ResetOnClose(fd);
    });
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = resetter.Port();
    client.OpenConnection();
    EXPECT_EQ(client.ReadAvailable(), "x");
    byteRead = true;
    ASSERT_TRUE(WaitReadable(client.SocketHandle(), 5000));
    ASSERT_TRUE(WaitForHangUp(client.SocketHandle(), 5s)); // the reset itself, after the byte
    if (RunningUnderWine()) {
        EXPECT_EQ(client.ReadAvailable(), "");
        EXPECT_FALSE(client.IsConnected());
        return;
    }
    try {
        client.ReadAvailable();
        ADD_FAILURE() << "a reset read as the end of the stream";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), 10054);
    }
    EXPECT_TRUE(client.IsConnected());
}

// A send to a peer that has reset fails with the reset (10054), which leaves
// the socket open for its owner to close, or, once the system takes the
// socket for ended (POSIX does at the second send), with 10058, which closes
// it. Winsock answers every later send with the reset.
TEST(Client, SendingToAVanishedPeerRaisesTheSocketError) {
    ResettingPeer peer;
    ASSERT_TRUE(peer.Open());
    TIdTCPClient& client = peer.client;
    const std::string chunk(32768, 'x');
    int raised = 0;
    for (int i = 0; i < 200 && raised < 2 && client.IsConnected(); ++i) {
        try {
            client.SendAll(chunk);
        } catch (const EIdSocketError& e) {
            ++raised;
            EXPECT_TRUE(e.ErrorCode() == 10054 || e.ErrorCode() == 10058) << e.ErrorCode();
            EXPECT_EQ(client.IsConnected(), e.ErrorCode() == 10054) << e.ErrorCode();
        }
    }
    EXPECT_GE(raised, 1);
}

} // namespace
