// Protocol and IdleSeconds in the mapping file: a datagram mapping relays
// datagrams, shows "/udp" after its port, and a value that cannot be read
// stops its start as the access keys' values do.

#include "mapping/KestranaLib.h"

#include "DatagramPeers.h"
#include "DesktopDriver.h"
#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "vcl/Forms.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

class ProtocolKeys : public ::testing::Test {
  protected:
    void TearDown() override { FreeMapItems(&list); }

    void load(const std::string& text) {
        WriteBytes(path, text);
        LoadMapItems(&list, path);
    }
    // One enabled mapping to the datagram echo with the extra lines given.
    std::string section(const std::string& extra, int32_t port = 0) const {
        return "[Dns]\r\nItemName=Dns\r\nDefaultPort=" + std::to_string(port) +
               "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(echo.Port()) +
               "\r\nEnabled=1\r\n" + extra;
    }
    const TMapItem& record(int index = 0) const {
        return *static_cast<const TMapItem*>(list.Item(index)->Data());
    }
    uint16_t port(int index = 0) const {
        return static_cast<uint16_t>(record(index).Server->BoundPort());
    }

    TempFolder folder;
    const std::string path = folder.File("kestrana.ini");
    TForm form{desktop_testing::Application()};
    TListView& list = *new TListView(form);
    DatagramEcho echo;
};

TEST_F(ProtocolKeys, AUdpMappingRelaysDatagramsAndItsRowSaysUdp) {
    for (const char* protocol : {"UDP", "udp", "Udp"}) {
        SCOPED_TRACE(protocol);
        load(section(std::string("Protocol=") + protocol + "\r\n"));
        ASSERT_TRUE(record().Server->Active());
        EXPECT_EQ(list.Item(0)->SubItems()[2], "0/udp");
        EXPECT_EQ(list.Item(0)->SubItems().back(), "Active");
        DatagramSocket client;
        ASSERT_TRUE(client.SendTo(port(), "query"));
        EXPECT_EQ(client.Receive().value_or(""), "query");
        FreeMapItems(&list);
    }
    // Absent, empty or TCP: a stream mapping, whose port reads as ever.
    for (const char* lines : {"", "Protocol=\r\n", "Protocol=TCP\r\n", "Protocol=tcp\r\n"}) {
        SCOPED_TRACE(lines);
        load(section(lines));
        ASSERT_TRUE(record().Server->Active());
        EXPECT_EQ(list.Item(0)->SubItems()[2], "0");
        EXPECT_NE(ConnectLoopback(port()), kNoFd);
        FreeMapItems(&list);
    }
}

TEST_F(ProtocolKeys, AValueThatCannotBeReadStopsTheStartAndIsSavedAsGiven) {
    const struct {
        const char* lines;
        const char* key;
        const char* value;
    } cases[] = {
        {"Protocol=SCTP\r\n", "Protocol", "SCTP"},
        {"Protocol=UDP6\r\n", "Protocol", "UDP6"},
        {"Protocol=TCP,UDP\r\n", "Protocol", "TCP,UDP"},
        {"Protocol=UDP\r\nIdleSeconds=0\r\n", "IdleSeconds", "0"},
        {"Protocol=UDP\r\nIdleSeconds=86401\r\n", "IdleSeconds", "86401"},
        {"Protocol=UDP\r\nIdleSeconds=-1\r\n", "IdleSeconds", "-1"},
        {"Protocol=UDP\r\nIdleSeconds=ten\r\n", "IdleSeconds", "ten"},
        {"Protocol=UDP\r\nIdleSeconds=1.5\r\n", "IdleSeconds", "1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        try {
            load(section(c.lines));
            ADD_FAILURE() << "the mapping started";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Dns: Invalid ") + c.key + " value \"" + c.value + "\".");
        }
        ASSERT_EQ(list.Count(), 1);
        EXPECT_FALSE(record().Server->Active());
        EXPECT_EQ(list.Item(0)->SubItems().back(), "Down");
        SaveMapItems(&list, path);
        EXPECT_NE(ReadBytes(path).find(std::string("Enabled=1\r\n") + c.lines + "\r\n"),
                  std::string::npos)
            << ReadBytes(path);
        FreeMapItems(&list);
    }
    EXPECT_EQ(echo.Echoed(), 0);
}

// IdleSeconds is a datagram mapping's alone: a stream mapping neither reads
// it nor refuses it, and keeps it in the file.
TEST_F(ProtocolKeys, AStreamMappingIgnoresIdleSeconds) {
    load(section("IdleSeconds=ten\r\n"));
    EXPECT_TRUE(record().Server->Active());
    EXPECT_EQ(list.Item(0)->SubItems()[2], "0");
}

TEST_F(ProtocolKeys, TheSaveWritesTheKeysAfterTheOthersAndOnlyWhenGiven) {
    load(section("IdleSeconds=5\r\nAllowFrom=127.0.0.1\r\nProtocol=udp\r\n") +
         section("", 0).replace(1, 3, "Web"));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_TRUE(record(0).Server->Active());
    EXPECT_EQ(record(0).Server->Settings().IdleSeconds, 5);
    SaveMapItems(&list, path);
    const std::string target = std::to_string(echo.Port());
    EXPECT_EQ(ReadBytes(path),
              "[0]\r\nItemName=Dns\r\nDefaultPort=0\r\nMappedHost=127.0.0.1\r\n"
              "MappedPort=" +
                  target +
                  "\r\nEnabled=1\r\nAllowFrom=127.0.0.1\r\nProtocol=udp\r\n"
                  "IdleSeconds=5\r\n\r\n"
                  "[1]\r\nItemName=Dns\r\nDefaultPort=0\r\nMappedHost=127.0.0.1\r\n"
                  "MappedPort=" +
                  target + "\r\nEnabled=1\r\n\r\n");
}

// Two mappings, two protocols, one port: each takes its own socket.
TEST_F(ProtocolKeys, ATcpAndAUdpMappingRunOnOnePort) {
    Target streams{Target::EchoHandler};
    // The port that the system gives a datagram socket may be held by a
    // stream socket of another program: then another one.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const uint16_t shared = UnboundDatagramPort();
        std::string tcp = section("", shared);
        tcp.replace(1, 3, "Web");
        tcp.replace(tcp.find("MappedPort=") + 11, std::to_string(echo.Port()).size(),
                    std::to_string(streams.Port()));
        try {
            load(section("Protocol=UDP\r\n", shared) + tcp);
        } catch (const std::exception&) {
            FreeMapItems(&list);
            continue;
        }
        ASSERT_EQ(port(0), shared);
        ASSERT_EQ(port(1), shared);
        DatagramSocket client;
        ASSERT_TRUE(client.SendTo(shared, "datagram"));
        EXPECT_EQ(client.Receive().value_or(""), "datagram");
        Client stream(shared);
        ASSERT_TRUE(stream.Send("stream"));
        EXPECT_EQ(stream.ReadExactly(6), "stream");
        return;
    }
    FAIL() << "no port could be had for both";
}

} // namespace
