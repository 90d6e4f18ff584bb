#include "LoopbackPeers.h"
#include "net/IdStack.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace testing_support;

// Two connected sockets on loopback; the near one is the one waited on.
struct ConnectedPair {
    Listener listener;
    Fd far = ConnectLoopback(listener.Port());
    Fd near = listener.Accept();
    ~ConnectedPair() {
        if (far != kNoFd)
            CloseFd(far);
        CloseFd(near);
    }
};

TEST(Stack, SelectReadableKeepsOnlyTheReadyHandles) {
    TIdStackRef stack;
    ConnectedPair quiet, busy, ended;
    ASSERT_TRUE(SendAllFd(busy.far, "x"));
    ShutdownSendingFd(ended.far);

    std::vector<TIdStackSocketHandle> list{quiet.near, busy.near, ended.near};
    EXPECT_EQ(stack->SelectReadable(list, TIdStack::kWaitForever), 2);
    EXPECT_EQ(list, (std::vector<TIdStackSocketHandle>{busy.near, ended.near}));

    std::vector<TIdStackSocketHandle> none{quiet.near};
    EXPECT_EQ(stack->SelectReadable(none, 10), 0);
}

// A handle whose peer has ended its stream is readable for ever; watched for
// failures, it is reported only once the connection fails (here a reset).
TEST(Stack, HandlesWatchedForFailuresAreReportedOnlyWhenTheConnectionFails) {
    TIdStackRef stack;
    ConnectedPair ended, busy;
    ShutdownSendingFd(ended.far);
    ASSERT_TRUE(SendAllFd(busy.far, "x"));

    std::vector<TIdStackSocketHandle> list{busy.near}, failures{ended.near};
    EXPECT_EQ(stack->SelectReadable(list, 100, failures), 1);
    EXPECT_EQ(list, std::vector<TIdStackSocketHandle>{busy.near});
    EXPECT_TRUE(failures.empty());

    ResetOnClose(ended.far);
    CloseFd(ended.far);
    ended.far = kNoFd;
    list.clear();
    failures.assign(1, ended.near);
    EXPECT_EQ(stack->SelectReadable(list, 2000, failures), 1);
    EXPECT_EQ(failures, std::vector<TIdStackSocketHandle>{ended.near});
}

TEST(Stack, LiveComponentCountIsExactUnderConcurrentHolders) {
    int before = TIdStack::LiveComponents();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i)
                TIdStackRef hold;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(TIdStack::LiveComponents(), before);
}

} // namespace
