// The suite's entry. With --reliability-peer or --reliability-saver the
// program plays the other process of a test instead of running tests.

#include "Budget.h"
#include "Peers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

namespace {

class PrintFigures : public ::testing::Environment {
  public:
    void TearDown() override { std::printf("%s\n", reliability::FiguresText().c_str()); }
};

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == reliability::kPeerArgument)
        return reliability::RunScalePeer(argc - 2, argv + 2);
    if (argc >= 2 && std::string_view(argv[1]) == reliability::kSaverArgument)
        return reliability::RunSaver(argc - 2, argv + 2);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PrintFigures);
    return RUN_ALL_TESTS();
}
