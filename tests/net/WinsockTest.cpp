// The Windows stack and Winsock: the library loaded by name when the first
// network component is made, started then and cleaned up when the last one
// is freed, and the two failures of that start, shown through the stack's
// start-up seam.

#include "net/IdException.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "net/IdTCPServer.h"
#include "net/IdWake.h"
#include "net/IdWinsock.h"

#include <gtest/gtest.h>

#include <winsock2.h>

namespace {

// The start-up of the stacks made while it lives; the one before afterwards.
class StartupSeam {
  public:
    explicit StartupSeam(IdWinsock::TStartup startup) : m_previous(IdWinsock::Replace(startup)) {}
    ~StartupSeam() { IdWinsock::Replace(m_previous); }

  private:
    IdWinsock::TStartup m_previous;
};

class Winsock : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(TIdStack::LiveComponents(), 0) << "a stack lives already"; }
    void TearDown() override {
        EXPECT_EQ(TIdStack::LiveComponents(), 0);
        TIdTCPClient again; // and the real library serves the next stack
        EXPECT_EQ(TIdStack::LiveComponents(), 1);
    }
};

TEST_F(Winsock, ALibraryThatCannotBeLoadedRaisesAndMakesNoStack) {
    IdWinsock::TStartup missing;
    missing.library = "kestrana-no-such-winsock.dll";
    StartupSeam seam(missing);
    try {
        TIdTCPClient client;
        ADD_FAILURE() << "a stack was made without its library";
    } catch (const EIdStackCanNotLoadWinsock& e) {
        EXPECT_EQ(e.Message(), "kestrana-no-such-winsock.dll could not be loaded.");
    }
    EXPECT_THROW(TIdTCPServer server, EIdStackCanNotLoadWinsock);
}

TEST_F(Winsock, AFailedStartUpRaisesAndIsNotCleanedUp) {
    IdWinsock::TStartup failing;
    int cleanups = 0;
    failing.startup = [] { return WSASYSNOTREADY; };
    failing.cleanup = [&cleanups] { ++cleanups; };
    StartupSeam seam(failing);
    try {
        TIdTCPClient client;
        ADD_FAILURE() << "a stack was made without Winsock";
    } catch (const EIdStackInitializationFailed& e) {
        EXPECT_EQ(e.Message(), "Winsock Initialization Error.");
    }
    EXPECT_EQ(cleanups, 0);
}

TEST_F(Winsock, StartedWithTheFirstComponentAndCleanedUpWithTheLast) {
    IdWinsock::TStartup counting;
    int startups = 0, cleanups = 0;
    counting.startup = [&startups] {
        ++startups;
        return 0;
    };
    counting.cleanup = [&cleanups] { ++cleanups; };
    StartupSeam seam(counting);
    {
        TIdTCPClient first;
        {
            TIdTCPServer second;
            TIdTCPClient third;
            EXPECT_EQ(TIdStack::LiveComponents(), 3);
        }
        EXPECT_EQ(startups, 1);
        EXPECT_EQ(cleanups, 0);
    }
    EXPECT_EQ(cleanups, 1);
    { TIdTCPClient anotherStack; }
    EXPECT_EQ(startups, 2);
    EXPECT_EQ(cleanups, 2);
}

// The listening socket sets neither SO_REUSEADDR, with which another socket
// could share its port, nor SO_EXCLUSIVEADDRUSE, under which real Windows
// refuses a new start on the port while a connection accepted by the last
// one is still active; the default refuses a second plain bind on the port.
TEST(WinsockServer, TheListeningSocketSetsNoAddressOption) {
    TIdTCPServer server;
    server.Bindings.push_back(std::make_unique<TIdSocketHandle>());
    server.Bindings.back()->IP = "127.0.0.1";
    server.OnExecute = [](TIdPeerThread&) {};
    server.SetActive(true);
    const SOCKET listening = server.Bindings.back()->Handle();
    for (int option : {SO_REUSEADDR, SO_EXCLUSIVEADDRUSE}) {
        BOOL set = TRUE;
        int length = sizeof set;
        ASSERT_EQ(getsockopt(listening, SOL_SOCKET, option, reinterpret_cast<char*>(&set), &length),
                  0);
        EXPECT_FALSE(set) << option;
    }
    const SOCKET second = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(server.BoundPort()));
    EXPECT_NE(bind(second, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    closesocket(second);
}

// The wake that ends a thread's waits takes a datagram from nothing but
// itself: another program on the machine cannot wake the thread, which would
// then find its waits ending at once for as long as it lives.
TEST(WinsockWake, NothingButItsOwnSignalWakesIt) {
    TIdWake wake;
    sockaddr_in address{};
    int length = sizeof address;
    ASSERT_EQ(getsockname(wake.Handle(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const SOCKET stranger = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(stranger, INVALID_SOCKET);
    const char datagram = 'x';
    EXPECT_EQ(
        sendto(stranger, &datagram, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address),
        1);
    closesocket(stranger);
    WSAPOLLFD waiting{wake.Handle(), POLLRDNORM, 0};
    EXPECT_EQ(WSAPoll(&waiting, 1, 300), 0) << "a datagram from another socket woke it";
    wake.Signal();
    EXPECT_EQ(WSAPoll(&waiting, 1, 5000), 1);
}

} // namespace
