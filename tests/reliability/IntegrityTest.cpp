// Every byte arrives unchanged and in order, both directions at once, over a
// matrix of sizes around the relay's 32768-byte chunk and of concurrent
// clients, with and without a half-close by the client.

#include "Fixture.h"

#include <array>

namespace reliability {
namespace {

struct Cell {
    int clients;
    bool halfClose;
};

std::string cellName(const ::testing::TestParamInfo<Cell>& info) {
    return std::to_string(info.param.clients) + "Clients" +
           (info.param.halfClose ? "HalfClose" : "FullClose");
}

class Integrity : public ::testing::TestWithParam<Cell> {};

constexpr std::array<uint64_t, 7> kSizes = {
    0, 1, 32767, 32768, 32769, uint64_t{1} << 20, uint64_t{64} << 20};

TEST_P(Integrity, EveryByteArrivesUnchangedAndInOrder) {
    const Cell cell = GetParam();
    FlowTarget target;
    ASSERT_TRUE(target.Listening());
    Resources before;
    {
        Mapping mapping("127.0.0.1", target.Port());
        int cells = 0;
        for (uint64_t size : kSizes) {
            // The bounded form leaves out the cells that carry the most.
            if (size * static_cast<uint64_t>(cell.clients) > TheBudget().cellBytes)
                continue;
            ++cells;
            EXPECT_TRUE(ExchangeChecked(mapping.Port(), target, cell.clients, size, cell.halfClose))
                << cell.clients << " clients of " << size << " bytes";
            EXPECT_TRUE(testing_support::WaitFor(
                [&] { return mapping.server.PeerThreadCount() == 0; }, 30s))
                << mapping.server.PeerThreadCount() << " relays still running";
        }
        EXPECT_GT(cells, 0);
    }
    EXPECT_TRUE(before.Settled());
}

INSTANTIATE_TEST_SUITE_P(Matrix, Integrity,
                         ::testing::Values(Cell{1, false}, Cell{1, true}, Cell{10, false},
                                           Cell{10, true}, Cell{100, false}, Cell{100, true},
                                           Cell{1000, false}, Cell{1000, true}),
                         cellName);

} // namespace
} // namespace reliability
