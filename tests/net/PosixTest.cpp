// What the network layer does on POSIX alone: errno values and a resolver's
// failures become the program's numbers, every descriptor is waited on
// (select() could not go past 1024), the open-file limit is raised, a send
// from a pipe (splice, which has no MSG_NOSIGNAL) into a peer that has gone
// raises the socket error, never SIGPIPE, and a connection thread that
// cannot be made is reported as no buffer space.

#include "LoopbackPeers.h"
#include "ResettingPeer.h"
#include "net/IdException.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "net/IdTCPServer.h"
#include "net/SocketsOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace testing_support;

TEST(Posix, SystemCodesTranslateToTheProgramsNumbers) {
    const struct {
        int errnoValue;
        int code;
    } cases[] = {
        {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},        {EINVAL, 10022},
        {EMFILE, 10024},       {ENFILE, 10024},       {EAGAIN, 10035},        {EINPROGRESS, 10036},
        {ENOTSOCK, 10038},     {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049}, {ENETUNREACH, 10051},
        {ECONNABORTED, 10053}, {ECONNRESET, 10054},   {ENOBUFS, 10055},       {ENOMEM, 10055},
        {ENOTCONN, 10057},     {ESHUTDOWN, 10058},    {EPIPE, 10058},         {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061}, {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sockets::fromSystemError(c.errnoValue), c.code) << "errno " << c.errnoValue;
}

TEST(Posix, LookupFailuresGiveTheResolverNumbers) {
    EXPECT_EQ(sockets::fromLookupError(EAI_NONAME, 0), 11001);
    EXPECT_EQ(sockets::fromLookupError(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(sockets::fromLookupError(EAI_FAIL, 0), 11003);
    EXPECT_EQ(sockets::fromLookupError(EAI_NODATA, 0), 11004);
    EXPECT_EQ(sockets::fromLookupError(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(Posix, WaitsOnDescriptorsAboveTheOldSelectCeiling) {
    TIdStackRef stack; // raises the open-file limit
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1600)
        GTEST_SKIP() << "open-file limit " << limit.rlim_cur << " is below 1600";
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int high = ::dup2(pair[0], 1500);
    ASSERT_EQ(high, 1500);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    std::vector<int> list{high};
    EXPECT_EQ(stack->SelectReadable(list, 1000), 1);
    ::close(high);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(Posix, TheStackRaisesTheSoftOpenFileLimitToTheHardLimit) {
    TIdStackRef stack;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}

// The second send after a reset meets EPIPE, the case that raises SIGPIPE
// unless the send is told otherwise: sending from a pipe has no such flag.
TEST(Posix, SendingFromAPipeToAVanishedPeerRaisesInsteadOfASignal) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_NONBLOCK), 0);
    const std::string chunk(32768, 'x');
    ResettingPeer peer;
    ASSERT_TRUE(peer.Open());
    TIdTCPClient& client = peer.client;
    int raised = 0;
    for (int i = 0; i < 200 && raised < 2 && client.IsConnected(); ++i) {
        try {
            ASSERT_EQ(::write(pipeEnds[1], chunk.data(), chunk.size()), ssize_t(chunk.size()));
            client.SendAllFromPipe(pipeEnds[0], chunk.size());
        } catch (const EIdSocketError& e) {
            ++raised;
            EXPECT_TRUE(e.ErrorCode() == 10054 || e.ErrorCode() == 10058) << e.ErrorCode();
        }
        char drain[65536]; // whatever a failed send left in the pipe
        while (::read(pipeEnds[0], drain, sizeof drain) > 0) {
        }
    }
    EXPECT_GE(raised, 1);
    EXPECT_FALSE(client.IsConnected());
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// A relay's pipe is grown so that a bulk transfer moves in fewer calls, up to
// what the system lets one process give a pipe; the relay moves no more at
// once than the capacity that it is told.
TEST(Posix, ARelaysPipeIsGrownAndSaysWhatItHolds) {
    int ends[2];
    size_t capacity = 0;
    ASSERT_TRUE(sockets::openPipe(ends, capacity));
    EXPECT_EQ(capacity, static_cast<size_t>(::fcntl(ends[1], F_GETPIPE_SZ)));
    size_t largest = 0;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> largest;
    EXPECT_GE(capacity, std::min(sockets::kPipeCapacity, largest));
    sockets::closePipe(ends);
    EXPECT_EQ(ends[0], -1);
}

// The system cannot make a connection thread when no address space is left
// for its stack (the limit set here, for this one start): the failure reads
// as no buffer space (10055), the one that makes the listener back off,
// never as the system's own reason (EAGAIN, "operation would block").
TEST(Posix, AConnectionThreadThatCannotBeMadeIsReportedAsNoBufferSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory needs the address space that this test takes away";
#endif
    TIdTCPServer server;
    auto manager = std::make_shared<TIdThreadMgrDefault>();
    TIdPeerThread* thread = manager->GetThread();
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    ASSERT_GT(pages, 0u);
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    rlimit tight = old;
    // Room for small allocations, none for a stack of TIdPeerThread::kStackSize.
    tight.rlim_cur = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    int code = 0;
    bool started = true;
    try {
        manager->StartThread(
            thread, server, [](TIdPeerThread&) {}, manager);
    } catch (const EIdSocketError& e) {
        started = false;
        code = e.ErrorCode();
    }
    setrlimit(RLIMIT_AS, &old);
    ASSERT_FALSE(started) << "the system made the thread all the same";
    EXPECT_EQ(code, 10055);
    manager->ReleaseThread(thread);
    delete thread;
}

} // namespace
