// Exhaustion: descriptors run out (the open-file limit lowered inside the
// test, so that accepts or the relay's own socket fail), or a connection's
// thread cannot be made. The server keeps listening, serves again once there
// is room, and never ends the process.

#include "Fixture.h"

#include "net/IdException.h"
#include "net/IdSocketErrors.h"
#include "net/SocketsOps.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace reliability {
namespace {

using namespace testing_support;

template <typename E, typename... Args> void throwAndCatch(Args... args) {
    try {
        throw E(args...);
    } catch (const rtl::Exception&) {
    }
}

// UBSan checks an object's dynamic type by probing memory through a pipe,
// which takes two descriptors; without them it reports every unchecked type
// as wrong. Throwing each exception of the network layer once, while
// descriptors are free, fills its cache, so that it probes nothing later.
void fillTypeCheckCache() {
    throwAndCatch<EIdSocketError>(IdErrors::kEMFILE);
    throwAndCatch<EIdInvalidSocket>();
    throwAndCatch<EIdConnClosedGracefully>();
    throwAndCatch<EIdClosedSocket>();
    throwAndCatch<EIdCouldNotBindSocket>();
    throwAndCatch<EIdNoExecuteSpecified>();
}

// Lowers the soft open-file limit so that only `spare` more descriptors can
// be made; the old limit comes back on destruction.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(int spare) {
        fillTypeCheckCache();
        getrlimit(RLIMIT_NOFILE, &m_old);
        // A new descriptor takes the lowest free number: count the free ones
        // from the bottom up and stop the limit after `spare` of them.
        int number = 0;
        for (int free = 0;; ++number) {
            if (::fcntl(number, F_GETFD) < 0 && errno == EBADF && free++ == spare)
                break;
        }
        rlimit lowered = m_old;
        lowered.rlim_cur = static_cast<rlim_t>(number);
        m_applied = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { Restore(); }
    bool Applied() const { return m_applied; }
    void Restore() {
        if (m_applied)
            setrlimit(RLIMIT_NOFILE, &m_old);
        m_applied = false;
    }

  private:
    rlimit m_old{};
    bool m_applied = false;
};

bool endedWithoutBytes(int fd, std::chrono::milliseconds deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0)
        return false;
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool quiet(int fd, std::chrono::milliseconds span) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(span.count())) == 0;
}

class Exhaustion : public ::testing::Test {
  protected:
    Exhaustion() : echo(Target::EchoHandler), mapping("127.0.0.1", echo.Port()) {
        EXPECT_TRUE(ServesEcho(mapping.Port())); // warm up
        EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == 0; }));
    }

    Target echo;
    Mapping mapping;
};

TEST_F(Exhaustion, AcceptsFailWhileNoDescriptorIsFreeAndServeAgainAfterwards) {
    Resources before;
    // The client's socket is made first: its connect needs no new descriptor.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(mapping.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        DescriptorLimit limit(0);
        ASSERT_TRUE(limit.Applied());
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Every accept fails for a while: the connection waits in the queue,
        // the server stays active and listening, the process lives on.
        EXPECT_TRUE(quiet(client, 1500ms));
        EXPECT_TRUE(mapping.server.Active());
        EXPECT_EQ(mapping.server.PeerThreadCount(), 0u);
    }
    const std::string line = "after the limit";
    ASSERT_TRUE(SendAllFd(client, line));
    std::string back;
    char buffer[64];
    for (auto end = std::chrono::steady_clock::now() + 15s;
         back.size() < line.size() && std::chrono::steady_clock::now() < end;) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            back.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_EQ(back, line) << "the waiting connection was not served once descriptors were free";
    ::close(client);
    EXPECT_TRUE(ServesEcho(mapping.Port()));
    EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == 0; }));
    EXPECT_TRUE(before.Settled());
    ++TheFigures().faultCases;
}

TEST_F(Exhaustion, RelayWithoutADescriptorForItsTargetClosesOnlyThatClient) {
    Resources before;
    std::vector<int> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_GE(clients.back(), 0);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(mapping.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        // Room for the accepted socket, none for the one to the target.
        DescriptorLimit limit(1);
        ASSERT_TRUE(limit.Applied());
        for (int client : clients) {
            ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            EXPECT_TRUE(endedWithoutBytes(client, 10s));
        }
        EXPECT_TRUE(mapping.server.Active());
    }
    for (int client : clients)
        ::close(client);
    EXPECT_TRUE(ServesEcho(mapping.Port()));
    EXPECT_TRUE(WaitFor([&] { return mapping.server.PeerThreadCount() == 0; }));
    EXPECT_TRUE(before.Settled());
    ++TheFigures().faultCases;
}

// A thread manager whose first starts fail as the system's would, or worse.
class FailingThreadMgr : public TIdThreadMgrDefault {
  public:
    void StartThread(TIdPeerThread* thread, const TIdTCPServer& server, TIdPeerThread::TRun run,
                     const std::shared_ptr<TIdThreadMgr>& self) override {
        switch (m_failures.fetch_add(1)) {
        case 0:
            RaiseSocketError(sockets::fromSystemError(EAGAIN));
        case 1:
            throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
        case 2:
            throw std::bad_alloc();
        default:
            TIdThreadMgrDefault::StartThread(thread, server, std::move(run), self);
        }
    }
    static constexpr int kFailures = 3;

  private:
    std::atomic<int> m_failures{0};
};

TEST(ThreadExhaustion, AConnectionWithoutAThreadIsClosedAndTheServerCarriesOn) {
    Target echo(Target::EchoHandler);
    Resources before;
    {
        auto manager = std::make_shared<FailingThreadMgr>();
        TIdMappedPortTCP server;
        server.ThreadMgr = manager;
        server.SetMappedHost("127.0.0.1");
        server.SetMappedPort(echo.Port());
        server.SetActive(true);
        const auto port = static_cast<uint16_t>(server.BoundPort());
        for (int i = 0; i < FailingThreadMgr::kFailures; ++i) {
            Client client(port);
            bool ended = false;
            EXPECT_EQ(client.ReadToEnd(ended, 10s), "") << "connection " << i;
            EXPECT_TRUE(ended) << "connection " << i;
        }
        EXPECT_TRUE(server.Active());
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(ServesEcho(port));
        EXPECT_TRUE(WaitFor([&] { return server.PeerThreadCount() == 0; }));
        EXPECT_EQ(manager->ActiveThreadCount(), 0u);
        server.SetActive(false);
        EXPECT_EQ(server.ThreadMgr, manager); // set from outside: it stays
    }
    EXPECT_TRUE(before.Settled());
    ++TheFigures().faultCases;
}

} // namespace
} // namespace reliability
