// Thousands of relayed connections through one mapping at once, all of them
// exchanging checked data. The clients and the target run in a peer process
// with a descriptor limit of its own: here each relay takes two descriptors.

#include "Fixture.h"
#include "Peers.h"

#include <sstream>
#include <sys/resource.h>

namespace reliability {
namespace {

using testing_support::WaitFor;

constexpr uint64_t kBytesEachWay = 16384;

TEST(Scale, ThousandsOfConcurrentRelaysThroughOneMappingLoseNothing) {
    const int count = TheBudget().scaleConnections;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t needed = 2 * static_cast<rlim_t>(count) + 512;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        GTEST_SKIP() << "the hard limit of open files, " << limit.rlim_max << ", is below the "
                     << needed << " that " << count << " relayed connections need";
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    Resources before;
    {
        ChildProcess peer({kPeerArgument, std::to_string(count), std::to_string(kBytesEachWay)});
        ASSERT_TRUE(peer.Started());
        auto line = peer.ReadLine(60s);
        ASSERT_TRUE(line && line->rfind("target ", 0) == 0) << line.value_or("(nothing)");
        Mapping mapping("127.0.0.1", std::atoi(line->c_str() + 7));
        ASSERT_TRUE(peer.WriteLine("server " + std::to_string(mapping.Port())));

        line = peer.ReadLine(10min);
        ASSERT_TRUE(line && *line == "held " + std::to_string(count)) << line.value_or("(nothing)");
        EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == size_t(count); }, 60s))
            << mapping.server.PeerThreadCount() << " relays running";
        const int held = static_cast<int>(mapping.server.PeerThreadCount());
        TheFigures().connectionsHeld = std::max(TheFigures().connectionsHeld.load(), held);
        EXPECT_GE(testing_support::OpenDescriptorCount(), before.Descriptors() + 2 * count);

        ASSERT_TRUE(peer.WriteLine("go"));
        line = peer.ReadLine(15min);
        ASSERT_TRUE(line && line->rfind("result ", 0) == 0) << line.value_or("(nothing)");
        std::istringstream result(line->substr(7));
        int ok = 0, bad = 0;
        uint64_t bytes = 0;
        std::string why;
        result >> ok >> bad >> bytes;
        std::getline(result, why);
        EXPECT_EQ(bad, 0) << why;
        EXPECT_EQ(ok, count);
        TheFigures().bytesChecked += bytes;
        TheFigures().connectionsRelayed += static_cast<uint64_t>(count);
        EXPECT_EQ(peer.Wait(), 0);
        EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == 0; }, 60s));
    }
    EXPECT_TRUE(before.Settled(60s));
}

} // namespace
} // namespace reliability
