// The suite's entry. With --reliability-peer or --reliability-saver the
// program plays the other process of a test instead of running tests.

#include "Budget.h"
#include "Peers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace {

class PrintFigures : public ::testing::Environment {
  public:
    void TearDown() override { std::printf("%s\n", reliability::FiguresText().c_str()); }
};

} // namespace

int main(int argc, char** argv) {
    if (std::optional<int> status = reliability::PlayOtherProcess(argc, argv))
        return *status;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PrintFigures);
    return RUN_ALL_TESTS();
}
