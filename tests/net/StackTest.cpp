#include "LoopbackPeers.h"
#include "net/IdStack.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace testing_support;

struct SocketPair {
    int fd[2];
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~SocketPair() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

TEST(Stack, SelectReadableKeepsOnlyTheReadyHandles) {
    TIdStackRef stack;
    SocketPair quiet, busy, ended;
    ::write(busy.fd[1], "x", 1);
    ::shutdown(ended.fd[1], SHUT_WR);

    std::vector<int> list{quiet.fd[0], busy.fd[0], ended.fd[0]};
    EXPECT_EQ(stack->SelectReadable(list, -2), 2);
    EXPECT_EQ(list, (std::vector<int>{busy.fd[0], ended.fd[0]}));

    std::vector<int> none{quiet.fd[0]};
    EXPECT_EQ(stack->SelectReadable(none, 10), 0);
}

// A handle whose peer has ended its stream is readable for ever; watched for
// failures, it is reported only once the connection is gone.
TEST(Stack, HandlesWatchedForFailuresAreReportedOnlyOnAHangUp) {
    TIdStackRef stack;
    SocketPair ended, busy;
    ::shutdown(ended.fd[1], SHUT_WR);
    ::write(busy.fd[1], "x", 1);

    std::vector<int> list{busy.fd[0]}, failures{ended.fd[0]};
    EXPECT_EQ(stack->SelectReadable(list, 10, failures), 1);
    EXPECT_EQ(list, std::vector<int>{busy.fd[0]});
    EXPECT_TRUE(failures.empty());

    ::close(ended.fd[1]);
    ended.fd[1] = -1;
    list.clear();
    failures.assign(1, ended.fd[0]);
    EXPECT_EQ(stack->SelectReadable(list, 1000, failures), 1);
    EXPECT_EQ(failures, std::vector<int>{ended.fd[0]});
}

TEST(Stack, WaitsOnDescriptorsAboveTheOldSelectCeiling) {
    TIdStackRef stack; // raises the open-file limit
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1600)
        GTEST_SKIP() << "open-file limit " << limit.rlim_cur << " is below 1600";
    SocketPair pair;
    int high = ::dup2(pair.fd[0], 1500);
    ASSERT_EQ(high, 1500);
    ::write(pair.fd[1], "x", 1);
    std::vector<int> list{high};
    EXPECT_EQ(stack->SelectReadable(list, 1000), 1);
    ::close(high);
}

TEST(Stack, RaisesTheSoftOpenFileLimitToTheHardLimit) {
    TIdStackRef stack;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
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
