// Faults of one connection: resets on either side, a target that does not
// read or does not answer, a target that is down or whose name does not
// resolve, and stops under load. After each case no thread and no descriptor
// is left behind, and the mapping serves the next connection.

#include "FakeLookup.h"
#include "Fixture.h"

#include <thread>

namespace reliability {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

enum class Behaviour { Echo, ResetAfterSome, NeverReads, NeverAnswers };

std::chrono::milliseconds since(Clock::time_point begin) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
}

// An echo mapping whose target misbehaves on request. Each case counts the
// process's descriptors and threads before it and checks them after it,
// together with the next connection being served.
class Faults : public ::testing::Test {
  protected:
    Faults() : target([this](Fd fd) { serve(fd); }), mapping("127.0.0.1", target.Port()) {
        EXPECT_TRUE(ServesEcho(mapping.Port())); // warm up: the first use makes a few things
        EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == 0; }));
    }
    ~Faults() override { release = true; }

    void serve(Fd fd) {
        switch (behaviour.load()) {
        case Behaviour::Echo:
            Target::EchoHandler(fd);
            break;
        case Behaviour::ResetAfterSome: {
            std::string some = ReadExactlyFd(fd, 1000);
            ResetOnClose(fd);
            break; // the close now resets
        }
        case Behaviour::NeverReads:
            WaitFor([&] { return release.load(); }, 60s);
            break;
        case Behaviour::NeverAnswers:
            ReadToEndFd(fd, 60s);
            break;
        }
    }

    // A target that cannot be reached: every client is accepted, then closed
    // without a byte, and the mapping goes on listening.
    void expectEachClientClosedWithoutAByte(int clients) {
        for (int i = 0; i < clients; ++i) {
            Client client(mapping.Port());
            bool ended = false;
            EXPECT_EQ(client.ReadToEnd(ended, 10s), "");
            EXPECT_TRUE(ended);
        }
        EXPECT_TRUE(mapping.server.Active());
        EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == 0; }));
    }

    // After a case: every relay has ended, nothing is left, the mapping serves.
    void expectRecovered(const Resources& before) {
        EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == 0; }, 15s))
            << mapping.server.PeerThreadCount() << " relays still running";
        behaviour = Behaviour::Echo;
        release = true;
        EXPECT_TRUE(before.Settled());
        if (!mapping.server.Active())
            mapping.server.SetActive(true);
        EXPECT_TRUE(ServesEcho(mapping.Port()));
        ++TheFigures().faultCases;
    }

    std::atomic<Behaviour> behaviour{Behaviour::Echo};
    std::atomic<bool> release{false};
    Target target;
    Mapping mapping;
};

TEST_F(Faults, ClientResetsMidStream) {
    Resources before;
    {
        Client client(mapping.Port());
        const std::string data = Pattern(200000, 7);
        ASSERT_TRUE(client.Send(data));
        ASSERT_EQ(client.ReadExactly(1000), data.substr(0, 1000)); // the relay carries it
        client.Reset();
    }
    expectRecovered(before);
}

TEST_F(Faults, TargetResetsMidStream) {
    Resources before;
    behaviour = Behaviour::ResetAfterSome;
    {
        Client client(mapping.Port());
        client.Send(Pattern(100000, 8)); // may fail part way, once the reset is back
        EXPECT_TRUE(client.WaitForEnd(10s));
    }
    expectRecovered(before);
}

TEST_F(Faults, TargetNeverReadsAndTheStopStillEndsTheBlockedRelay) {
    Resources before;
    behaviour = Behaviour::NeverReads;
    release = false;
    {
        Client client(mapping.Port());
        SetNonBlocking(client.Socket());
        // Fill every buffer on the way until the client's own sends block.
        const std::string block(65536, 'z');
        int stalls = 0;
        for (auto end = Clock::now() + 20s; Clock::now() < end && stalls < 5;) {
            if (SendFd(client.Socket(), block.data(), block.size()) < 0) {
                ++stalls;
                std::this_thread::sleep_for(100ms);
            } else {
                stalls = 0;
            }
        }
        EXPECT_EQ(stalls, 5) << "the sends never blocked";
        auto begin = Clock::now();
        mapping.server.SetActive(false);
        EXPECT_LT(since(begin), 2500ms);
        EXPECT_EQ(mapping.server.PeerThreadCount(), 0u);
        EXPECT_TRUE(client.WaitForEnd(5s));
    }
    expectRecovered(before);
}

TEST_F(Faults, TargetNeverAnswersAndTheStopEndsTheWaitingRelay) {
    Resources before;
    behaviour = Behaviour::NeverAnswers;
    {
        Client client(mapping.Port());
        ASSERT_TRUE(client.Send("request"));
        EXPECT_FALSE(client.WaitForEnd(300ms));
        ASSERT_EQ(mapping.server.PeerThreadCount(), 1u);
        auto begin = Clock::now();
        mapping.server.SetActive(false);
        EXPECT_LT(since(begin), 2500ms);
        EXPECT_TRUE(client.WaitForEnd(5s));
    }
    expectRecovered(before);
}

TEST_F(Faults, TargetDownClosesEachClientWithoutAByteUntilItIsBack) {
    mapping.server.SetActive(false);
    const uint16_t downPort = RefusingPort();
    mapping.server.SetMappedPort(downPort);
    mapping.server.SetActive(true);
    Resources before;
    expectEachClientClosedWithoutAByte(20);
    EXPECT_TRUE(before.Settled());
    ++TheFigures().faultCases;
    // The target comes back on its port: the running mapping reaches it.
    FlowTarget back(downPort);
    if (!back.Listening())
        GTEST_SKIP() << "port " << downPort << " was taken meanwhile";
    EXPECT_TRUE(ExchangeChecked(mapping.Port(), back, 3, 100000, false));
}

TEST_F(Faults, TargetNameThatDoesNotResolveClosesEachClient) {
    FakeLookup lookup; // answers no name
    mapping.server.SetActive(false);
    mapping.server.SetMappedHost("no.such.host");
    mapping.server.SetActive(true);
    Resources before;
    expectEachClientClosedWithoutAByte(20);
    EXPECT_EQ(lookup.Count(), 20);
    EXPECT_TRUE(before.Settled());
    mapping.server.SetActive(false);
    mapping.server.SetMappedHost("localhost");
    expectRecovered(before);
}

// Flows that run until told to stop, through a mapping that is stopped and
// started under them. Each flow either passes its check or ends early; none
// may hang or carry a changed byte.
class Traffic {
  public:
    Traffic(uint16_t port, int clients, uint64_t size)
        : m_thread([=, this] { run(port, clients, size); }) {}
    ~Traffic() {
        m_stop = true;
        m_thread.join();
    }
    int Passed() const { return m_passed.load(); }
    int Ended() const { return m_ended.load(); }
    int Hung() const { return m_hung.load(); }
    std::string Changed() const {
        std::lock_guard lock(m_lock);
        return m_changed;
    }

  private:
    void run(uint16_t port, int clients, uint64_t size) {
        while (!m_stop.load()) {
            std::vector<std::pair<Fd, FlowPlan>> flows;
            for (int i = 0; i < clients; ++i)
                if (Fd fd = ConnectLoopback(port); fd != kNoFd)
                    flows.push_back({fd, FlowPlan{size, NextSeed(), i % 2 == 1}});
            if (flows.empty()) {
                std::this_thread::sleep_for(5ms); // stopped: try again shortly
                continue;
            }
            for (const FlowResult& result : RunClientFlows(flows, 60s)) {
                if (result.ok) {
                    ++m_passed;
                    TheFigures().bytesChecked += 2 * size;
                } else if (result.failure == "timed out") {
                    ++m_hung;
                } else if (result.failure.rfind("changed", 0) == 0 ||
                           result.failure.rfind("more bytes", 0) == 0) {
                    std::lock_guard lock(m_lock);
                    m_changed = result.failure;
                } else {
                    ++m_ended;
                }
                ++TheFigures().connectionsRelayed;
            }
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_passed{0}, m_ended{0}, m_hung{0};
    mutable std::mutex m_lock;
    std::string m_changed; // guarded by m_lock
    std::thread m_thread;
};

TEST(StopUnderLoad, StopDuringHeavyTrafficEndsEveryRelayAtOnce) {
    FlowTarget target;
    Resources before;
    {
        Mapping mapping("127.0.0.1", target.Port());
        std::vector<FlowResult> results;
        std::thread clients([&] {
            std::vector<std::pair<Fd, FlowPlan>> flows;
            for (int i = 0; i < 40; ++i)
                if (Fd fd = ConnectLoopback(mapping.Port()); fd != kNoFd)
                    flows.push_back({fd, FlowPlan{uint64_t{256} << 20, NextSeed(), i % 2 == 1}});
            results = RunClientFlows(flows, 120s);
        });
        // Heavy: every relay is running and tens of megabytes have gone through.
        EXPECT_TRUE(WaitFor([&] { return target.BytesReceived() > (uint64_t{40} << 20); }, 60s));
        EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == 40; }));
        auto begin = Clock::now();
        mapping.server.SetActive(false);
        EXPECT_LT(since(begin), 2500ms);
        EXPECT_EQ(mapping.server.PeerThreadCount(), 0u);
        clients.join();
        ASSERT_EQ(results.size(), 40u);
        for (const FlowResult& result : results) {
            // Ended by the stop (an end of stream or a reset), never hung or changed.
            EXPECT_FALSE(result.ok) << "a flow of 256 MiB finished before the stop";
            EXPECT_NE(result.failure, "timed out");
            EXPECT_NE(result.failure.rfind("changed", 0), 0u) << result.failure;
        }
        mapping.server.SetActive(true);
        EXPECT_TRUE(ExchangeChecked(mapping.Port(), target, 5, 100000, true));
        ++TheFigures().faultCases;
    }
    EXPECT_TRUE(before.Settled());
}

// Stop and start again and again while traffic runs: with the stop's full wait
// for the connection threads, and with no wait at all (threads that outlive
// the stop must end on their own without touching the server).
void stopAndStartUnderTraffic(int cycles, int32_t terminateWaitTime) {
    FlowTarget target;
    Resources before;
    {
        Mapping mapping("127.0.0.1", target.Port());
        mapping.server.TerminateWaitTime = terminateWaitTime;
        const uint16_t port = mapping.Port();
        mapping.server.SetActive(false);
        mapping.server.SetDefaultPort(port); // the same port at every start
        mapping.server.SetActive(true);
        Traffic traffic(port, 8, 200000);
        const auto longest = std::chrono::milliseconds(std::max(terminateWaitTime, 0)) + 2500ms;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const int passed = traffic.Passed() + traffic.Ended();
            // Some traffic in every cycle, then a stop in the middle of it.
            WaitFor([&] { return traffic.Passed() + traffic.Ended() > passed; }, 2s);
            auto begin = Clock::now();
            mapping.server.SetActive(false);
            ASSERT_LT(since(begin), longest) << "cycle " << cycle;
            ASSERT_NO_THROW(mapping.server.SetActive(true)) << "cycle " << cycle;
            ++TheFigures().restartCycles;
        }
        const int passedBefore = traffic.Passed();
        EXPECT_TRUE(WaitFor([&] { return traffic.Passed() > passedBefore; }, 30s))
            << "no flow passes after the last start";
        EXPECT_EQ(traffic.Hung(), 0);
        EXPECT_EQ(traffic.Changed(), "");
        std::printf("%d cycles: %d flows passed, %d ended by a stop\n", cycles, traffic.Passed(),
                    traffic.Ended());
    }
    EXPECT_TRUE(before.Settled(30s));
    ++TheFigures().faultCases;
}

TEST(StopUnderLoad, StopAndStartWithTrafficRunning) {
    stopAndStartUnderTraffic(TheBudget().restartCycles, 5000);
}

TEST(StopUnderLoad, StopAndStartWithoutWaitingForTheRelays) {
    stopAndStartUnderTraffic(TheBudget().quickRestartCycles, 0);
}

} // namespace
} // namespace reliability
