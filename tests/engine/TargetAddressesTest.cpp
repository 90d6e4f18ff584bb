#include "FakeLookup.h"
#include "LoopbackPeers.h"
#include "engine/IdMappedPortTCP.h"
#include "net/IdTCPClient.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

class Records : public TConnectionSink {
  public:
    void Add(TConnectionRecord record) override {
        std::lock_guard lock(m_lock);
        m_records.push_back(std::move(record));
    }
    // The first record, once there is one (an empty one after the deadline).
    TConnectionRecord First() {
        WaitFor([&] {
            std::lock_guard lock(m_lock);
            return !m_records.empty();
        });
        std::lock_guard lock(m_lock);
        return m_records.empty() ? TConnectionRecord{} : m_records.front();
    }

  private:
    std::mutex m_lock;
    std::vector<TConnectionRecord> m_records;
};

struct LoggedMapping {
    std::shared_ptr<Records> records = std::make_shared<Records>();
    TIdMappedPortTCP server;
    LoggedMapping(const std::string& host, uint16_t port, const char* listenOn = nullptr) {
        server.SetMappedHost(host);
        server.SetMappedPort(port);
        server.SetConnectionLog(records);
        if (listenOn) {
            auto binding = std::make_unique<TIdSocketHandle>();
            binding->IP = listenOn;
            server.Bindings.push_back(std::move(binding));
        }
        server.SetActive(true);
    }
    uint16_t Port() const { return static_cast<uint16_t>(server.BoundPort()); }
};

bool echoes(uint16_t port, Loopback on = Loopback::kIPv4) {
    Client client(port, on);
    return client.Send("ping") && client.ReadExactly(4, 5s) == "ping";
}

// A port of ::1 that an echo target holds, where nothing answers on
// 127.0.0.1, 127.0.0.2 and 127.0.0.3: the system chose it for ::1, and the
// check makes sure (it tries again on the rare port that IPv4 uses too).
std::unique_ptr<Target> echoOnIPv6Alone() {
    for (int tries = 0; tries < 20; ++tries) {
        auto echo = std::make_unique<Target>(Target::EchoHandler, Loopback::kIPv6);
        const uint16_t port = echo->Port();
        if (port != 0 && !IsListening(port) &&
            ConnectFromTo(0x7F000001, 0x7F000002, port) == kNoFd &&
            ConnectFromTo(0x7F000001, 0x7F000003, port) == kNoFd)
            return echo;
    }
    return nullptr;
}

// A listener on address:port whose accept queue is full, so that the system
// drops every further connect's first packet: a connect to it neither
// answers nor fails for a long while. Linux drops them (and so Wine, on
// Linux's sockets); Windows itself refuses them, which moves on at once.
struct Unanswering {
    Fd listener = kNoFd;
    std::vector<Fd> fillers;
    Unanswering(const std::string& address, uint16_t port) {
        listener = ListenOn(address, port, 0);
        for (int i = 0; i < 4 && listener != kNoFd; ++i)
            fillers.push_back(StartConnectTo(address, port));
        // The queue holds what it can at once; give the handshakes a moment.
        WaitReadable(listener, 200);
    }
    ~Unanswering() {
        for (Fd fd : fillers)
            if (fd != kNoFd)
                CloseFd(fd);
        if (listener != kNoFd)
            CloseFd(listener);
    }
};

// A target on ::1 alone is reached through every form of its host: by
// "localhost", after 127.0.0.1 refuses; by the address itself, with or
// without brackets; by a name that the lookup gives it for. The log writes
// it in brackets.
TEST(TargetAddresses, ATargetOnTheIPv6LoopbackAloneIsReachedThroughEachForm) {
    auto echo = echoOnIPv6Alone();
    ASSERT_TRUE(echo);
    FakeLookup lookup({{"v6.test", "::1"}, {"both.test", "127.0.0.1, ::1"}});
    for (const char* host :
         {"localhost", "LOCALHOST", "::1", "[::1]", "0:0::1", "v6.test", "both.test"}) {
        SCOPED_TRACE(host);
        LoggedMapping mapping(host, echo->Port());
        EXPECT_TRUE(echoes(mapping.Port()));
        EXPECT_EQ(mapping.records->First().Target, "[::1]:" + std::to_string(echo->Port()));
    }
}

// Refused addresses move on to the next at once; the first IPv4 address is
// tried first whatever the resolver's order, the rest in that order; when
// every address refuses, the relay ends as a single refused address does.
TEST(TargetAddresses, EachRefusedAddressMovesOnToTheNext) {
    auto echo = echoOnIPv6Alone();
    ASSERT_TRUE(echo);
    const uint16_t port = echo->Port();
    Target echoOnIPv4(Target::EchoHandler, Loopback::kIPv4, port);
    const bool bothFamilies = echoOnIPv4.Port() == port;
    const struct {
        const char* answer;
        const char* target; // nullptr: every address refuses
    } cases[] = {
        {"127.0.0.2, ::1", "[::1]"},
        {"127.0.0.2, 127.0.0.3, ::1", "[::1]"},
        {"::1, 127.0.0.2", "[::1]"},
        {"::1, 127.0.0.1", "127.0.0.1"}, // the first IPv4 address leads
        {"127.0.0.2, 127.0.0.3", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        if (std::string(c.answer).find("127.0.0.1") != std::string::npos && !bothFamilies)
            continue; // the IPv4 echo could not have the port
        FakeLookup lookup({{"target.test", c.answer}});
        LoggedMapping mapping("target.test", port);
        EXPECT_EQ(echoes(mapping.Port()), c.target != nullptr);
        const TConnectionRecord record = mapping.records->First();
        if (c.target) {
            EXPECT_EQ(record.Target, std::string(c.target) + ":" + std::to_string(port));
        } else {
            EXPECT_EQ(record.End, TConnectionEnd::TargetRefused);
            EXPECT_EQ(record.Target, "");
        }
    }
}

// A first address that neither answers nor fails gets the next one started
// beside it after a quarter of a second; the one that connects is relayed,
// the other is closed.
TEST(TargetAddresses, AnAddressThatNeverAnswersGetsTheNextStartedBesideIt) {
    auto echo = echoOnIPv6Alone();
    ASSERT_TRUE(echo);
    Unanswering dropping("127.0.0.2", echo->Port());
    ASSERT_NE(dropping.listener, kNoFd);
    FakeLookup lookup({{"target.test", "127.0.0.2, ::1"}});
    LoggedMapping mapping("target.test", echo->Port());
    const auto begin = Clock::now();
    EXPECT_TRUE(echoes(mapping.Port()));
    const auto took = Clock::now() - begin;
    EXPECT_LT(took, 2s);
    if (!kWindows || RunningUnderWine()) { // Windows refuses at once instead
        EXPECT_GE(took, 200ms);
    }
    EXPECT_EQ(mapping.records->First().Target, "[::1]:" + std::to_string(echo->Port()));
    EXPECT_EQ(echo->Accepted(), 1);
}

// A stop ends every connect of a race at once, however long the addresses
// would keep it waiting.
TEST(TargetAddresses, AStopEndsEveryConnectOfARace) {
    const uint16_t port = RefusingPort();
    Unanswering first("127.0.0.2", port), second("127.0.0.3", port);
    ASSERT_NE(first.listener, kNoFd);
    ASSERT_NE(second.listener, kNoFd);
    FakeLookup lookup({{"target.test", "127.0.0.2, 127.0.0.3"}});
    LoggedMapping mapping("target.test", port);
    Client client(mapping.Port());
    ASSERT_TRUE(WaitFor([&] { return lookup.Finished() == 1; }));
    // Both connects under way: the second starts a quarter of a second in.
    WaitReadable(client.Socket(), 400);
    const auto begin = Clock::now();
    mapping.server.SetActive(false);
    EXPECT_LT(Clock::now() - begin, 2s);
    EXPECT_EQ(mapping.records->First().End, TConnectionEnd::Stopped);
    EXPECT_TRUE(client.WaitForEnd(5s));
}

// A client over IPv6 to a mapping that listens on ::1: the log's client
// column has its address in brackets too.
TEST(TargetAddresses, AClientOverIPv6IsLoggedInBrackets) {
    Target echo(Target::EchoHandler);
    LoggedMapping mapping("127.0.0.1", echo.Port(), "::1");
    EXPECT_TRUE(echoes(mapping.Port(), Loopback::kIPv6));
    const TConnectionRecord record = mapping.records->First();
    EXPECT_EQ(record.Client.rfind("[::1]:", 0), 0u) << record.Client;
    EXPECT_EQ(record.Target, "127.0.0.1:" + std::to_string(echo.Port()));
    const std::string line = ConnectionLogLine(record);
    EXPECT_NE(line.find("\t[::1]:"), std::string::npos) << line;
}

} // namespace
