#include "FakeLookup.h"
#include "LoopbackPeers.h"
#include "RunningMapping.h"
#include "engine/IdMappedPortTCP.h"
#include "net/IdTCPClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <vector>

namespace {

using namespace testing_support;

TEST(Relay, BurstOfSeveralChunksArrivesUnchangedAndInOrder) {
    Target echo(Target::EchoHandler);
    Mapping mapping("127.0.0.1", echo.Port());
    const std::string burst = Pattern(5 * 32768 + 123);
    Client client(mapping.Port());
    ASSERT_TRUE(client.Send(burst));
    EXPECT_EQ(client.ReadExactly(burst.size()), burst);
}

TEST(Relay, BurstOfConnectionsAtOnceEachGetTheirOwnBytes) {
    Target echo(Target::EchoHandler);
    Mapping mapping("127.0.0.1", echo.Port());
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (uint32_t i = 0; i < 100; ++i)
        clients.emplace_back([&, i] {
            Client client(mapping.Port());
            std::string mine = Pattern(10000 + i * 997, i + 7);
            if (client.Send(mine) && client.ReadExactly(mine.size()) == mine)
                ++good;
        });
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(good, 100);
}

// Full chunks switch the relay to moves through a pipe; both directions
// share it, so they must each take out exactly what they put in.
TEST(Relay, BulkBothWaysAtOnceArrivesUnchangedAndLeavesNothingBehind) {
    Target echo(Target::EchoHandler);
    Mapping mapping("127.0.0.1", echo.Port());
    const int descriptors = OpenDescriptorCount();
    const std::string bulk = Pattern(8 << 20, 11);
    {
        Client client(mapping.Port());
        std::thread sender([&] { client.Send(bulk); });
        std::string echoed = client.ReadExactly(bulk.size(), 30s);
        sender.join();
        EXPECT_TRUE(echoed == bulk) << echoed.size() << " of " << bulk.size() << " bytes";
    }
    EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptorCount() <= descriptors; }))
        << OpenDescriptorCount() << " descriptors, " << descriptors << " before";
}

// Sends the bytes until they are all out, the connection fails or stop is
// set. It never waits in a send: one blocked on a full socket is not woken
// by a shutdown of that socket under Wine.
void SendUntilStopped(Fd fd, std::string_view bytes, const std::atomic<bool>& stop) {
    SetNonBlocking(fd);
    while (!bytes.empty() && !stop) {
        std::vector<PollEntry> writable{{fd, kCanWrite}};
        if (PollFds(writable, 100) == 0)
            continue;
        const long n = SendFd(fd, bytes.data(), std::min<size_t>(bytes.size(), 65536));
        if (n > 0)
            bytes.remove_prefix(static_cast<size_t>(n));
        else if (!WouldBlock())
            return;
    }
}

// A send into a socket whose peer has gone fails with an error and never
// with a signal that ends the process, whichever way the relay moves bytes.
TEST(Relay, TargetResetDuringBulkEndsOnlyThatConnection) {
    Target resetAfterSome([](Fd fd) {
        std::string some(256 * 1024, '\0');
        size_t got = 0;
        while (got < some.size()) {
            long n = RecvFd(fd, some.data(), some.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ResetOnClose(fd);
    });
    Mapping mapping("127.0.0.1", resetAfterSome.Port());
    for (int i = 0; i < 3; ++i) {
        Client client(mapping.Port());
        const std::string bulk = Pattern(32 << 20, i);
        std::atomic<bool> stop{false};
        std::thread sender([&] { SendUntilStopped(client.Socket(), bulk, stop); });
        EXPECT_TRUE(client.WaitForEnd(30s));
        stop = true;
        sender.join();
    }
    EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == 0; }));
    EXPECT_TRUE(mapping.server.Active());
}

// A target that keeps what it receives until the end of the stream.
struct Collector {
    std::mutex lock;
    std::string bytes;  // guarded by lock
    bool ended = false; // guarded by lock
    Target target{[this](Fd fd) {
        char buffer[65536];
        long n;
        while ((n = RecvFd(fd, buffer, sizeof buffer)) > 0) {
            std::lock_guard guard(lock);
            bytes.append(buffer, static_cast<size_t>(n));
        }
        std::lock_guard guard(lock);
        ended = true;
    }};
    size_t Size() {
        std::lock_guard guard(lock);
        return bytes.size();
    }
    bool Ended() {
        std::lock_guard guard(lock);
        return ended;
    }
};

// An urgent byte (MSG_OOB) is a byte of the stream like any other: it reaches
// the target in its place, and it neither ends the stream nor loses what
// follows. The relay copies until a receive fills a whole chunk, and splices
// from then on; a splice stops at an urgent mark.
TEST(Relay, UrgentDataIsRelayedInOrderAndEndsNothing) {
    for (size_t headSize : {size_t(4), size_t(65536)}) {
        Collector collector;
        TIdMappedPortTCP server;
        server.SetMappedHost("127.0.0.1");
        server.SetMappedPort(collector.target.Port());
        // The relay's first receive finds the whole head queued: with more
        // than a chunk it is a full one.
        std::atomic<bool> headQueued{false};
        server.OnBeforeClientConnect = [&](TIdTCPServer&, TIdPeerThread&, TIdTCPClient&) {
            WaitFor([&] { return headQueued.load(); });
        };
        server.SetActive(true);
        Client client(static_cast<uint16_t>(server.BoundPort()));
        const std::string head = headSize == 4 ? "data" : Pattern(headSize, 21);
        ASSERT_TRUE(client.Send(head));
        headQueued = true;
        ASSERT_TRUE(WaitFor([&] { return collector.Size() == head.size(); }));
        ASSERT_TRUE(SendUrgentFd(client.Socket(), '!'));
        ASSERT_TRUE(client.Send("more-data"));
        client.ShutdownSending();
        ASSERT_TRUE(WaitFor([&] { return collector.Ended(); }));
        std::lock_guard guard(collector.lock);
        const std::string& got = collector.bytes;
        EXPECT_TRUE(got == head + "!more-data")
            << headSize << " bytes first; the target got " << got.size() << " bytes, \""
            << got.substr(std::min(head.size(), got.size())) << "\" after them";
    }
}

TEST(Relay, RefusingTargetClosesEachClientWithoutAByte) {
    Mapping mapping("127.0.0.1", RefusingPort());
    for (int i = 0; i < 3; ++i) {
        Client client(mapping.Port());
        ASSERT_TRUE(client.Connected());
        bool ended = false;
        EXPECT_EQ(client.ReadToEnd(ended), "");
        EXPECT_TRUE(ended);
    }
    EXPECT_TRUE(mapping.server.Active());
}

TEST(Relay, ClientHalfCloseStillGetsTheWholeAnswer) {
    const std::string answer = Pattern(200000, 3);
    Target readThenAnswer([&](Fd fd) {
        std::string request = ReadToEndFd(fd);
        SendAllFd(fd, request == "request" ? answer : "wrong request");
    });
    Mapping mapping("127.0.0.1", readThenAnswer.Port());
    Client client(mapping.Port());
    ASSERT_TRUE(client.Send("request"));
    client.ShutdownSending();
    bool ended = false;
    EXPECT_EQ(client.ReadToEnd(ended), answer);
    EXPECT_TRUE(ended);
}

TEST(Relay, TargetThatAnswersAndClosesDeliversEverythingThenTheEnd) {
    const std::string answer = Pattern(1 << 20, 5);
    Target answerAndClose([&](Fd fd) { SendAllFd(fd, answer); });
    Mapping mapping("127.0.0.1", answerAndClose.Port());
    Client client(mapping.Port());
    bool ended = false;
    EXPECT_EQ(client.ReadToEnd(ended), answer);
    EXPECT_TRUE(ended);
}

TEST(Relay, TargetHalfCloseStillCarriesTheClientsBytes) {
    std::string received;
    std::atomic<bool> done{false};
    Target greetThenRead([&](Fd fd) {
        SendAllFd(fd, "hello");
        ShutdownSendingFd(fd);
        received = ReadToEndFd(fd);
        done = true;
    });
    Mapping mapping("127.0.0.1", greetThenRead.Port());
    {
        Client client(mapping.Port());
        bool ended = false;
        EXPECT_EQ(client.ReadToEnd(ended), "hello");
        EXPECT_TRUE(ended);
        ASSERT_TRUE(client.Send("after the end"));
    }
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    EXPECT_EQ(received, "after the end");
}

TEST(Relay, TargetClosingWhileTheClientIsIdleEndsTheClient) {
    Target closeSoon([](Fd) { std::this_thread::sleep_for(50ms); });
    Mapping mapping("127.0.0.1", closeSoon.Port());
    Client client(mapping.Port());
    EXPECT_TRUE(client.WaitForEnd());
}

TEST(Relay, TargetResetEndsTheClientsConnection) {
    Target resetAfterHello([](Fd fd) {
        SendAllFd(fd, "hello");
        std::this_thread::sleep_for(50ms);
        ResetOnClose(fd);
    });
    Mapping mapping("127.0.0.1", resetAfterHello.Port());
    Client client(mapping.Port());
    EXPECT_EQ(client.ReadExactly(5), "hello");
    EXPECT_TRUE(client.WaitForEnd());
    EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == 0; }));
}

// The processor time that the process uses in a second of waiting. (A sleep
// here is what is measured, not a wait for something to happen.)
double processorSecondsInASecond() {
    const double before = ProcessorSeconds();
    std::this_thread::sleep_for(1s);
    return ProcessorSeconds() - before;
}

// A side that has ended its stream is still watched for failures: its reset
// (or a failed keep-alive) ends the relay, instead of leaving the thread and
// both sockets waiting on the other side, which may stay silent for ever.
// Until then the relay waits without using the processor, although Winsock
// reports an ended stream for as long as the socket lives: also while it
// waits to send to a client that has ended its stream and reads nothing of
// the target's answer.
TEST(Relay, AResetOnTheSideThatHasEndedItsStreamEndsTheRelay) {
    enum How { kClientEnds, kTargetEnds, kClientEndsAndDoesNotRead };
    const char* const names[] = {"the client's end", "the target's end",
                                 "the client's end, the answer unread"};
    for (How how : {kClientEnds, kTargetEnds, kClientEndsAndDoesNotRead}) {
        std::atomic<bool> targetSawTheEnd{false}, resetNow{false}, done{false};
        std::atomic<size_t> answered{0};
        Target target([&](Fd fd) {
            if (how != kTargetEnds) {
                ReadToEndFd(fd);
                targetSawTheEnd = true;
                if (how == kClientEndsAndDoesNotRead) {
                    const std::string block = Pattern(65536, 9);
                    for (int i = 0; i < 1024 && SendAllFd(fd, block); ++i)
                        answered += block.size(); // 64 MiB in all
                }
                WaitFor([&] { return done.load(); }); // open and silent
                return;
            }
            SendAllFd(fd, "bye");
            ShutdownSendingFd(fd);
            WaitFor([&] { return resetNow.load(); });
            ResetOnClose(fd);
        });
        Mapping mapping("127.0.0.1", target.Port());
        Client client(mapping.Port());
        if (how != kTargetEnds) {
            client.ShutdownSending();
            ASSERT_TRUE(WaitFor([&] { return targetSawTheEnd.load(); }));
            if (how == kClientEndsAndDoesNotRead) {
                // Until every buffer on the way is full and the relay waits
                // to send.
                size_t seen = 0;
                ASSERT_TRUE(WaitFor([&] {
                    const size_t now = answered.load();
                    const bool still = now == seen && now > 0;
                    seen = now;
                    std::this_thread::sleep_for(200ms);
                    return still;
                }));
            }
            // A wait for room costs a few calls a second. Where it ended at
            // once (Winsock's hang-up) the relay would try to send thousands
            // of times a second, most of its cost in Wine's server, not here.
            const double limit = how == kClientEndsAndDoesNotRead ? 0.05 : 0.15;
            EXPECT_LT(processorSecondsInASecond(), limit) << names[how];
            client.Reset();
        } else {
            bool ended = false;
            ASSERT_EQ(client.ReadToEnd(ended), "bye");
            ASSERT_TRUE(ended);
            EXPECT_LT(processorSecondsInASecond(), 0.15) << names[how];
            resetNow = true;
        }
        EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == 0; }, 5s))
            << names[how] << ", then a reset";
        done = true;
    }
}

// A failure outside the three quiet ones ends its connection too: here the
// client stops reading and a user time-out on its socket turns the relay's
// blocked send into a time-out (10060) while the target keeps sending. The
// target must see its end, and the mapping serves the next client.
TEST(Relay, ATimedOutClientEndsItsConnectionAndTheTargetSeesTheEnd) {
    std::atomic<bool> targetSawTheEnd{false};
    Target endlessSource([&](Fd fd) {
        const std::string block(65536, 's');
        while (SendAllFd(fd, block)) {
        }
        targetSawTheEnd = true;
    });
    TIdMappedPortTCP server;
    server.SetMappedHost("127.0.0.1");
    server.SetMappedPort(endlessSource.Port());
    std::atomic<int> timeoutSet{-1}; // 1 set, 0 not available, -1 not tried yet
    server.OnBeforeClientConnect = [&](TIdTCPServer&, TIdPeerThread& thread, TIdTCPClient&) {
        timeoutSet = SetUserTimeout(thread.InboundConnection->SocketHandle(), 300) ? 1 : 0;
    };
    server.SetActive(true);
    const auto port = static_cast<uint16_t>(server.BoundPort());
    Client silent(port);
    ASSERT_TRUE(WaitFor([&] { return timeoutSet.load() >= 0; }));
    if (timeoutSet == 0)
        GTEST_SKIP() << "this system has no user time-out of TCP (Wine has no TCP_MAXRT)";
    EXPECT_TRUE(WaitFor([&] { return targetSawTheEnd.load(); }, 30s));
    EXPECT_TRUE(WaitFor([&] { return server.PeerThreadCount() == 0; }));

    Client next(port);
    EXPECT_EQ(next.ReadExactly(1), "s");
}

TEST(Relay, TargetHostAndPortForms) {
    Target echo(Target::EchoHandler);
    FakeLookup lookup({{"target.test", "127.0.0.1"}, {IdLookup::LocalHostName(), "127.0.0.1"}});
    const struct {
        std::string host;
        int32_t port;
        bool relays;
    } cases[] = {
        {"localhost", echo.Port(), true},
        {"LocalHost", echo.Port(), true},
        {"127.0.0.1", echo.Port(), true},
        {"127.000.000.001", echo.Port(), true},
        {"$7F.0.0.1", echo.Port(), true},
        {"127.0.0.1", echo.Port() + 65536, true},
        {"127.0.0.1", echo.Port() - 65536, true},
        {"target.test", echo.Port(), true},
        {"10.0.0.256", echo.Port(), false}, // no dotted quad: looked up, not found
        {"", echo.Port(), true},            // this machine
    };
    for (const auto& c : cases) {
        Mapping mapping(c.host, c.port);
        Client client(mapping.Port());
        client.Send("x");
        EXPECT_EQ(client.ReadExactly(1, 5s), c.relays ? "x" : "") << c.host << ":" << c.port;
    }
    EXPECT_EQ(lookup.Names(),
              (std::vector<std::string>{"target.test", "10.0.0.256", IdLookup::LocalHostName()}));
}

TEST(Relay, BeforeClientConnectRunsOncePerConnectionWithTargetSet) {
    Target echo(Target::EchoHandler);
    TIdMappedPortTCP server;
    server.SetMappedHost("localhost");
    server.SetMappedPort(echo.Port());
    std::atomic<int> calls{0};
    std::atomic<bool> good{true};
    server.OnBeforeClientConnect = [&](TIdTCPServer& sender, TIdPeerThread& thread,
                                       TIdTCPClient& client) {
        ++calls;
        const bool keepAlive = KeepAliveOn(thread.InboundConnection->SocketHandle());
        if (&sender != &server || client.Host != "localhost" || client.Port != echo.Port() ||
            client.IsConnected() || !keepAlive || !client.KeepAlive)
            good = false;
    };
    server.SetActive(true);
    for (int i = 0; i < 3; ++i) {
        Client client(server.BoundPort());
        client.Send("y");
        EXPECT_EQ(client.ReadExactly(1), "y");
    }
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(good);
}

} // namespace
