#include "FakeLookup.h"
#include "LoopbackPeers.h"
#include "engine/IdMappedPortTCP.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point begin) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
}

// A target whose accept queue is full, so that a connect to it hangs. That is
// what Linux does, and Wine with it; Windows refuses such a connect after a
// few tries, which the tests' "the connect did not hang" check would show.
struct Unanswering {
    Listener listener{0};
    std::vector<Fd> fillers;
    // The queue is full once a filler's handshake has completed; the others
    // wait in vain.
    Unanswering() {
        std::vector<PollEntry> connected;
        for (int i = 0; i < 4; ++i) {
            fillers.push_back(StartConnectLoopback(listener.Port()));
            connected.push_back({fillers.back(), kCanWrite});
        }
        PollFds(connected, 10000);
    }
    ~Unanswering() {
        for (Fd fd : fillers)
            CloseFd(fd);
    }
};

// The look comes before any wait: a program that closes with many idle
// mappings stops them one after another.
TEST(Stop, WithoutConnectionsReturnsAfterOneCheck) {
    TIdMappedPortTCP server;
    server.SetActive(true);
    auto begin = Clock::now();
    server.SetActive(false);
    EXPECT_LT(since(begin), 200ms);
    EXPECT_FALSE(server.Active());
}

TEST(Stop, WaitBelowOneCheckDoesNotWait) {
    TIdMappedPortTCP server;
    server.TerminateWaitTime = 249;
    server.SetActive(true);
    auto begin = Clock::now();
    server.SetActive(false);
    EXPECT_LT(since(begin), 240ms);
}

TEST(Stop, DestroyingAnIdleServerTakesOneCheck) {
    for (bool started : {false, true}) {
        auto server = std::make_unique<TIdMappedPortTCP>();
        server->SetActive(started);
        auto begin = Clock::now();
        server.reset();
        EXPECT_LT(since(begin), 200ms) << (started ? "running" : "never started");
    }
}

TEST(Stop, EndsEveryOpenRelayAndFreesThePort) {
    Target echo(Target::EchoHandler);
    TIdMappedPortTCP server;
    server.SetMappedHost("127.0.0.1");
    server.SetMappedPort(echo.Port());
    server.SetActive(true);
    uint16_t port = server.BoundPort();
    std::vector<Client> clients;
    for (int i = 0; i < 30; ++i) {
        clients.emplace_back(port);
        clients.back().Send("x");
        ASSERT_EQ(clients.back().ReadExactly(1), "x");
    }
    ASSERT_EQ(server.PeerThreadCount(), 30u);

    auto begin = Clock::now();
    server.SetActive(false);
    EXPECT_LT(since(begin), 5500ms);
    EXPECT_EQ(server.PeerThreadCount(), 0u);
    for (Client& client : clients)
        EXPECT_TRUE(client.WaitForEnd(2s));
    EXPECT_TRUE(IsFree(port));
}

// A relay that waits for either side, whose two peers say nothing and do not
// answer the stop's shutdown with one of their own: nothing but the stop
// itself can end the wait. (Winsock does not wake a wait on a shutdown, nor
// does Wine; the stop must wake the relay by other means there.)
TEST(Stop, EndsAnIdleRelayWhosePeersStaySilent) {
    std::atomic<bool> release{false};
    Target silent([&](Fd) { WaitFor([&] { return release.load(); }, 20s); });
    TIdMappedPortTCP server;
    server.SetMappedHost("127.0.0.1");
    server.SetMappedPort(silent.Port());
    server.SetActive(true);
    Client client(server.BoundPort());
    ASSERT_TRUE(WaitFor([&] { return silent.Accepted() == 1; }));
    EXPECT_FALSE(client.WaitForEnd(300ms));

    auto begin = Clock::now();
    server.SetActive(false);
    EXPECT_LT(since(begin), 1500ms);
    EXPECT_EQ(server.PeerThreadCount(), 0u);
    release = true;
}

TEST(Stop, EndsARelayStillConnectingToItsTarget) {
    Unanswering target;
    TIdMappedPortTCP server;
    server.SetMappedHost("127.0.0.1");
    server.SetMappedPort(target.listener.Port());
    server.SetActive(true);
    Client client(server.BoundPort());
    ASSERT_TRUE(WaitFor([&] { return server.PeerThreadCount() == 1; }));
    EXPECT_FALSE(client.WaitForEnd(300ms)) << "the connect did not hang";

    auto begin = Clock::now();
    server.SetActive(false);
    EXPECT_LT(since(begin), 1500ms);
    EXPECT_EQ(server.PeerThreadCount(), 0u);
    EXPECT_TRUE(client.WaitForEnd(2s));
}

TEST(Stop, EndsARelayBlockedSendingToATargetThatDoesNotRead) {
    std::atomic<bool> release{false};
    Target neverReads([&](Fd) { WaitFor([&] { return release.load(); }, 20s); });
    TIdMappedPortTCP server;
    server.SetMappedHost("127.0.0.1");
    server.SetMappedPort(neverReads.Port());
    server.SetActive(true);
    Client client(server.BoundPort());
    SetNonBlocking(client.Socket());
    // Fill every buffer on the way until the client's own send would block.
    const std::string block(65536, 'z');
    auto fillUntil = Clock::now() + 10s;
    while (Clock::now() < fillUntil) {
        if (SendFd(client.Socket(), block.data(), block.size()) < 0) {
            // Full for good once no room shows for a while: the relay has
            // stopped draining the client's side.
            std::vector<PollEntry> room{{client.Socket(), kCanWrite}};
            if (PollFds(room, 200) <= 0)
                break;
        }
    }
    auto begin = Clock::now();
    server.SetActive(false);
    EXPECT_LT(since(begin), 1500ms);
    EXPECT_EQ(server.PeerThreadCount(), 0u);
    release = true;
}

TEST(Stop, DestroyingRightAfterAStopThatLeftAThreadIsSafe) {
    Unanswering target;
    std::thread([] {}).join(); // a sanitizer's own helper thread starts with the first thread
    int threadsBefore = ThreadCount();
    {
        TIdMappedPortTCP server;
        server.TerminateWaitTime = 0; // the stop does not wait for it
        server.SetMappedHost("127.0.0.1");
        server.SetMappedPort(target.listener.Port());
        server.SetActive(true);
        Client client(server.BoundPort());
        ASSERT_TRUE(WaitFor([&] { return server.PeerThreadCount() == 1; }));
        server.SetActive(false);
    }
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threadsBefore; }));
}

// A name lookup cannot be interrupted. A destruction, after a stop or with
// one, leaves a thread that is still in its lookup behind within its usual
// bound; the thread ends on its own when the lookup returns, touching nothing
// of the freed server, and leaves no thread or descriptor behind.
TEST(Stop, DestructionDoesNotWaitForANameLookup) {
    Target echo(Target::EchoHandler);
    for (bool stoppedFirst : {false, true}) {
        FakeLookup lookup({{"slow.test", "127.0.0.1"}});
        lookup.Hold(8s);
        std::thread([] {}).join(); // a sanitizer's own helper thread starts with the first thread
        const int threads = ThreadCount();
        const int descriptors = OpenDescriptorCount();
        auto server = std::make_unique<TIdMappedPortTCP>();
        server->TerminateWaitTime = 1000;
        server->SetMappedHost("slow.test");
        server->SetMappedPort(echo.Port());
        server->SetActive(true);
        {
            Client client(server->BoundPort());
            ASSERT_TRUE(WaitFor([&] { return lookup.Count() == 1; }));
            if (stoppedFirst)
                server->SetActive(false);
            auto begin = Clock::now();
            server.reset();
            EXPECT_LT(since(begin), 3000ms) << (stoppedFirst ? "stopped first" : "running");
            EXPECT_TRUE(client.WaitForEnd(2s));
        }
        lookup.Release();
        EXPECT_TRUE(WaitFor([&] { return lookup.Finished() == 1; }));
        EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }))
            << ThreadCount() << " threads, " << threads << " before";
        EXPECT_TRUE(WaitFor([&] { return OpenDescriptorCount() <= descriptors; }))
            << OpenDescriptorCount() << " descriptors, " << descriptors << " before";
        EXPECT_EQ(echo.Accepted(), 0);
    }
}

TEST(Stop, StopAndStartWithTrafficLeavesNothingBehind) {
    Target echo(Target::EchoHandler);
    TIdMappedPortTCP server;
    server.SetMappedHost("127.0.0.1");
    server.SetMappedPort(echo.Port());
    server.SetActive(true); // the first start and stop make what stays for good
    server.SetActive(false);
    const int descriptors = OpenDescriptorCount();
    const int threads = ThreadCount();
    for (int round = 0; round < 8; ++round) {
        server.SetActive(true);
        std::vector<Client> clients;
        for (int i = 0; i < 5; ++i) {
            clients.emplace_back(server.BoundPort());
            clients.back().Send("abc");
            EXPECT_EQ(clients.back().ReadExactly(3), "abc");
        }
        server.SetActive(false);
        for (Client& client : clients)
            EXPECT_TRUE(client.WaitForEnd(2s));
    }
    // The relays' threads and the target's workers end a moment after their
    // clients; every one of them must.
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptorCount() <= descriptors; }))
        << OpenDescriptorCount() << " descriptors, " << descriptors << " before";
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads << " before";
}

} // namespace
