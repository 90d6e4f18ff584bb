#include "LoopbackPeers.h"
#include "RunOutOfMemory.h"
#include "engine/IdMappedPortTCP.h"
#include "net/IdException.h"
#include "net/IdSocketErrors.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

TEST(Server, ConstructionGivesTheInitialSettings) {
    TIdMappedPortTCP server;
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.DefaultPort(), 0);
    EXPECT_EQ(server.MappedHost(), "");
    EXPECT_EQ(server.MappedPort(), 0);
    EXPECT_EQ(server.TerminateWaitTime, 5000);
    EXPECT_TRUE(server.Bindings.empty());
    EXPECT_EQ(server.ThreadMgr, nullptr);
}

TEST(Server, SettingActiveToItsValueDoesNothing) {
    TIdMappedPortTCP server;
    server.SetMappedHost("127.0.0.1"); // the probes' relays need no lookup
    auto begin = Clock::now();
    server.SetActive(false);
    EXPECT_LT(Clock::now() - begin, 100ms);
    server.SetActive(true);
    uint16_t port = server.BoundPort();
    begin = Clock::now();
    server.SetActive(true);
    EXPECT_LT(Clock::now() - begin, 100ms);
    EXPECT_EQ(server.BoundPort(), port);
    EXPECT_TRUE(IsListening(port));
}

TEST(Server, PortInUseRaisesAndAFreedPortStartsNextTime) {
    auto holder = std::make_unique<Listener>();
    TIdMappedPortTCP server;
    server.SetMappedHost("127.0.0.1"); // the probes' relays need no lookup
    server.SetDefaultPort(holder->Port());
    try {
        server.SetActive(true);
        FAIL() << "started on a port in use";
    } catch (const EIdCouldNotBindSocket& e) {
        EXPECT_EQ(e.Message(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.ThreadMgr, nullptr);
    uint16_t port = holder->Port();
    holder.reset();
    server.SetActive(true);
    EXPECT_TRUE(server.Active());
    EXPECT_TRUE(IsListening(port));
}

// Two servers on one port: the second start fails as a port in use (on
// Windows too, where the listening socket sets no address option: with
// SO_REUSEADDR the second would share the port).
TEST(Server, ASecondServerOnAPortInUseFailsAsInUse) {
    TIdMappedPortTCP first;
    first.SetMappedHost("127.0.0.1"); // a connection's host needs no lookup
    first.SetActive(true);
    TIdMappedPortTCP second;
    second.SetDefaultPort(first.BoundPort());
    EXPECT_THROW(second.SetActive(true), EIdCouldNotBindSocket);
    EXPECT_FALSE(second.Active());
    EXPECT_TRUE(first.Active());
    EXPECT_TRUE(IsListening(static_cast<uint16_t>(first.BoundPort())));
}

// A mapping stopped while its clients keep their connections open starts
// again on its port at once. (On real Windows a port bound with
// SO_EXCLUSIVEADDRUSE could not be bound again while such a connection is
// active; Wine does not model that, Linux has no such rule.)
TEST(Server, StartsAgainOnItsPortAtOnceWhileItsLastClientsStayOpen) {
    Target echo(Target::EchoHandler);
    TIdMappedPortTCP server;
    server.SetMappedHost("127.0.0.1");
    server.SetMappedPort(echo.Port());
    server.SetDefaultPort(RefusingPort());
    server.SetActive(true);
    const auto port = static_cast<uint16_t>(server.BoundPort());
    std::vector<Client> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(port);
        ASSERT_TRUE(clients.back().Send("x"));
        ASSERT_EQ(clients.back().ReadExactly(1), "x");
    }
    server.SetActive(false);
    server.SetActive(true); // the clients have not closed their side
    EXPECT_EQ(server.BoundPort(), port);
    Client next(port);
    ASSERT_TRUE(next.Send("y"));
    EXPECT_EQ(next.ReadExactly(1), "y");
}

// Whatever step of the start fails, no port of it is left listening with
// nobody to accept: here the stop's wake that cannot be made (as when the
// system has no socket left), and a second endpoint whose port is in use.
TEST(Server, AFailedStartLeavesNoPortListening) {
    struct WithoutWake : TIdMappedPortTCP {
        std::unique_ptr<TIdWake> MakeWake() override { throw EIdSocketError(IdErrors::kENOBUFS); }
    };
    for (bool wakeFails : {true, false}) {
        Listener holder;
        WithoutWake failing;
        TIdMappedPortTCP plain;
        TIdMappedPortTCP& server = wakeFails ? failing : plain;
        const uint16_t port = RefusingPort();
        server.SetMappedHost("127.0.0.1");
        for (uint16_t endpointPort : {port, holder.Port()}) {
            server.Bindings.push_back(std::make_unique<TIdSocketHandle>());
            server.Bindings.back()->IP = "127.0.0.1";
            server.Bindings.back()->Port = endpointPort;
        }
        if (wakeFails)
            server.Bindings.pop_back();
        EXPECT_THROW(server.SetActive(true), EIdException) << wakeFails;
        EXPECT_FALSE(server.Active());
        EXPECT_EQ(server.ThreadMgr, nullptr);
        EXPECT_FALSE(IsListening(port)) << (wakeFails ? "the wake" : "the second endpoint");
        EXPECT_TRUE(IsFree(port));
    }
}

TEST(Server, RestartOnANewPortFreesTheOldOne) {
    TIdMappedPortTCP server;
    server.SetMappedHost("127.0.0.1"); // the probes' relays need no lookup
    server.SetActive(true);
    uint16_t first = server.BoundPort();
    server.SetActive(false);
    EXPECT_TRUE(IsFree(first));
    uint16_t second = RefusingPort();
    server.SetDefaultPort(second);
    server.SetActive(true);
    EXPECT_TRUE(IsListening(second));
    EXPECT_FALSE(IsListening(first));
}

TEST(Server, OnlyTheLowSixteenBitsOfThePortCount) {
    for (int32_t high : {65536, 65536 * 7, -65536}) {
        uint16_t port = RefusingPort();
        TIdMappedPortTCP server;
        server.SetMappedHost("127.0.0.1"); // the probes' relays need no lookup
        server.SetDefaultPort(high + port);
        server.SetActive(true);
        EXPECT_EQ(server.BoundPort(), port) << high;
        EXPECT_TRUE(IsListening(port));
    }
}

TEST(Server, ThreadThatCannotStartClosesOnlyItsConnection) {
    struct FailingOnce : TIdThreadMgrDefault {
        std::atomic<int> starts{0};
        void StartThread(TIdPeerThread* thread, const TIdTCPServer& server, TIdPeerThread::TRun run,
                         const std::shared_ptr<TIdThreadMgr>& self) override {
            if (starts++ == 0)
                throw std::runtime_error("no thread");
            TIdThreadMgrDefault::StartThread(thread, server, std::move(run), self);
        }
    };
    Target echo(Target::EchoHandler);
    auto manager = std::make_shared<FailingOnce>();
    {
        TIdMappedPortTCP server;
        server.ThreadMgr = manager;
        server.SetMappedHost("127.0.0.1");
        server.SetMappedPort(echo.Port());
        server.SetActive(true);

        Client first(server.BoundPort());
        EXPECT_TRUE(first.WaitForEnd());
        Client second(server.BoundPort());
        ASSERT_TRUE(second.Send("ping"));
        EXPECT_EQ(second.ReadExactly(4), "ping");
        EXPECT_TRUE(server.Active());
        server.SetActive(false);
        EXPECT_EQ(server.ThreadMgr, manager); // set from outside: the stop leaves it
    }
    EXPECT_EQ(manager->ActiveThreadCount(), 0u);
}

// Memory that runs out anywhere from the making of a connection's thread to
// its start closes that one connection and leaves nothing of it behind: no
// socket, no thread object on the manager's list or the server's.
TEST(Server, MemoryRunningOutBeforeAThreadStartsClosesOnlyItsConnection) {
    // Runs out at the given allocation from the first GetThread on, on the
    // listener's thread; every later connection has all the memory it needs.
    struct RunningOutOnce : TIdThreadMgrDefault {
        explicit RunningOutOnce(int at) : failAt(at) {}
        int failAt;
        std::atomic<int> gets{0};
        TIdPeerThread* GetThread() override {
            RunOutOfMemoryAt(gets++ == 0 ? failAt : 0);
            return TIdThreadMgrDefault::GetThread();
        }
    };
    Target echo(Target::EchoHandler);
    // The thread object, its entry on the manager's list, its entry on the
    // server's list: the allocations before the start.
    for (int failAt = 1; failAt <= 3; ++failAt) {
        auto manager = std::make_shared<RunningOutOnce>(failAt);
        TIdMappedPortTCP server;
        server.ThreadMgr = manager;
        server.SetMappedHost("127.0.0.1");
        server.SetMappedPort(echo.Port());
        server.SetActive(true);
        const int descriptors = OpenDescriptorCount();
        {
            Client first(server.BoundPort());
            bool ended = false;
            EXPECT_EQ(first.ReadToEnd(ended, 5s), "") << failAt;
            EXPECT_TRUE(ended) << failAt;
        }
        EXPECT_TRUE(WaitFor([&] { return OpenDescriptorCount() <= descriptors; }, 5s))
            << "allocation " << failAt << ": " << OpenDescriptorCount() << " descriptors, "
            << descriptors << " before";
        EXPECT_EQ(manager->ActiveThreadCount(), 0u) << failAt;
        EXPECT_EQ(server.PeerThreadCount(), 0u) << failAt;

        Client second(server.BoundPort());
        ASSERT_TRUE(second.Send("ping"));
        EXPECT_EQ(second.ReadExactly(4), "ping") << failAt;
    }
}

TEST(Server, BaseServerWithoutExecuteHandlerEndsEachConnection) {
    TIdTCPServer server;
    std::atomic<int> connects{0}, disconnects{0};
    server.OnConnect = [&](TIdPeerThread&) { ++connects; };
    server.OnDisconnect = [&](TIdPeerThread&) { ++disconnects; };
    server.SetActive(true);
    Client client(server.BoundPort());
    EXPECT_TRUE(client.WaitForEnd());
    EXPECT_TRUE(WaitFor([&] { return disconnects == 1; }));
    EXPECT_EQ(connects, 1);
}

TEST(Server, ExplicitBindingsAreUsedInsteadOfDefaultPort) {
    TIdTCPServer server;
    server.OnExecute = [](TIdPeerThread& thread) {
        std::string chunk = thread.InboundConnection->ReadAvailable();
        thread.InboundConnection->SendAll(chunk);
    };
    auto binding = std::make_unique<TIdSocketHandle>();
    binding->IP = "127.0.0.1";
    server.Bindings.push_back(std::move(binding));
    server.SetActive(true);
    Client client(server.BoundPort());
    ASSERT_TRUE(client.Send("hi"));
    EXPECT_EQ(client.ReadExactly(2), "hi");
}

} // namespace
