// The network layer's datagram calls on loopback, both families: the local
// address that each datagram came to, and an answer sent from it.

#include "DatagramPeers.h"
#include "net/IdAddressText.h"
#include "net/IdSocketHandle.h"
#include "net/IdStack.h"
#include "net/SocketsOps.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

struct Family {
    uint32_t client;      // the test peers' loopback address of the family
    const char* any;      // every address of the family
    const char* asked;    // the address that the client writes to
    const char* notLocal; // an address of the family that is no machine's here
};

class DatagramCalls : public ::testing::TestWithParam<Family> {
  protected:
    // A datagram socket on every address of the family, told to say where
    // each datagram came to.
    void SetUp() override {
        const sockets::Endpoint local = MakeEndpoint(GetParam().any, 0);
        m_socket = sockets::createUdp(local.address.family);
        ASSERT_NE(m_socket, sockets::kInvalidSocket);
        if (!local.address.IsV4())
            sockets::setV6Only(m_socket);
        ASSERT_TRUE(sockets::bind(m_socket, local));
        ASSERT_TRUE(sockets::receiveDestinations(m_socket, local.address.family));
        sockets::Endpoint bound;
        ASSERT_TRUE(sockets::localEndpoint(m_socket, bound));
        m_port = bound.port;
    }
    void TearDown() override {
        if (m_socket != sockets::kInvalidSocket)
            sockets::close(m_socket);
    }
    // The next datagram within ten seconds, with where it came from and to.
    std::string receive(sockets::Endpoint& from, sockets::LocalAddress& to) {
        std::vector<sockets::Socket> readable{m_socket}, failures;
        if (sockets::pollReadable(readable, failures, 10000, sockets::kInvalidSocket) <= 0)
            return "(nothing)";
        char area[256];
        const long received = sockets::receiveDatagram(m_socket, area, sizeof area, &from, &to);
        return received < 0 ? "(failed)" : std::string(area, static_cast<size_t>(received));
    }

    TIdStackRef m_stack;
    sockets::Socket m_socket = sockets::kInvalidSocket;
    uint16_t m_port = 0;
};

// A connected client takes its answer only from where it wrote to, which
// is not the address that the system would choose to answer from for the
// IPv4 family (127.0.0.2 against the client's 127.0.0.1). An answer from an
// address that is no machine's here is sent from the system's choice.
TEST_P(DatagramCalls, AnAnswerLeavesFromTheAddressThatTheDatagramCameTo) {
    DatagramSocket connected(GetParam().client), plain(GetParam().client);
    ASSERT_TRUE(ConnectDatagram(connected.Socket(), GetParam().asked, m_port));
    ASSERT_EQ(SendFd(connected.Socket(), "question", 8), 8);
    sockets::Endpoint from;
    sockets::LocalAddress to;
    ASSERT_EQ(receive(from, to), "question");
    EXPECT_EQ(from.port, connected.Port());
    ASSERT_TRUE(to.known);
    EXPECT_EQ(IdLookup::AddressText(to.address), GetParam().asked);
    ASSERT_EQ(sockets::sendDatagram(m_socket, "answer", 6, &from, &to), 6);
    // Wine's WSASendMsg leaves IN_PKTINFO aside and sends from the system's
    // choice, where Windows' documentation makes ipi_addr the source: under
    // Wine the IPv4 answer's source is not checked.
    if (!(RunningUnderWine() && from.address.IsV4())) {
        EXPECT_EQ(connected.Receive().value_or("(nothing)"), "answer");
    }

    ASSERT_TRUE(plain.SendTo(m_port, "again"));
    ASSERT_EQ(receive(from, to), "again");
    sockets::LocalAddress elsewhere = to;
    elsewhere.address = MakeEndpoint(GetParam().notLocal, 0).address;
    ASSERT_EQ(sockets::sendDatagram(m_socket, "answer", 6, &from, &elsewhere), 6);
    EXPECT_EQ(plain.Receive().value_or("(nothing)"), "answer");
}

INSTANTIATE_TEST_SUITE_P(Loopback, DatagramCalls,
                         ::testing::Values(Family{kLoopbackAddress, "0.0.0.0", "127.0.0.2",
                                                  "192.0.2.55"},
                                           Family{kV6Loopback, "::", "::1", "2001:db8::55"}),
                         [](const auto& param) {
                             return std::string(param.param.client == kV6Loopback ? "IPv6"
                                                                                  : "IPv4");
                         });

} // namespace
