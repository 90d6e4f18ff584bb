#include "mapping/KestranaLib.h"

#include "DesktopDriver.h"
#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestSystem.h"
#include "net/IdException.h"
#include "vcl/Forms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <regex>

namespace {

using namespace testing_support;

constexpr uint32_t kLoopback1 = 0x7F000001, kLoopback2 = 0x7F000002, kLoopback3 = 0x7F000003;

class AccessKeys : public ::testing::Test {
  protected:
    void TearDown() override { FreeMapItems(&list); }

    void load(const std::string& text) {
        WriteBytes(path, text);
        LoadMapItems(&list, path);
    }
    // One enabled mapping to the echo target with the extra lines given.
    std::string section(const std::string& extra) const {
        return "[Echo]\r\nItemName=Echo\r\nDefaultPort=0\r\nMappedHost=127.0.0.1\r\nMappedPort=" +
               std::to_string(echo.Port()) + "\r\nEnabled=1\r\n" + extra;
    }
    const TMapItem& record(int index = 0) const {
        return *static_cast<const TMapItem*>(list.Item(index)->Data());
    }
    uint16_t port() const { return static_cast<uint16_t>(record().Server->BoundPort()); }

    TempFolder folder;
    const std::string path = folder.File("kestrana.ini");
    TForm form{desktop_testing::Application()};
    TListView& list = *new TListView(form);
    Target echo{Target::EchoHandler};
};

bool relays(uint32_t from, uint32_t to, uint16_t port) {
    Client client(from, to, port);
    return client.Send("ping") && client.ReadExactly(4, 5s) == "ping";
}

TEST_F(AccessKeys, ListenAddressAnswersOnThatAddressOnly) {
    load(section("ListenAddress=127.0.0.2\r\n"));
    ASSERT_TRUE(record().Server->Active());
    EXPECT_EQ(record().ListenAddress, "127.0.0.2");
    EXPECT_TRUE(relays(kLoopback1, kLoopback2, port()));
    EXPECT_TRUE(relays(kLoopback3, kLoopback2, port()));
    EXPECT_EQ(ConnectFromTo(kLoopback1, kLoopback1, port()), kNoFd)
        << "the mapping answers on 127.0.0.1 too";
    EXPECT_EQ(ConnectFromTo(kLoopback1, kLoopback3, port()), kNoFd)
        << "the mapping answers on 127.0.0.3 too";
}

TEST_F(AccessKeys, AllowFromRelaysTheAllowedClientAndClosesTheOtherUnseen) {
    load(section("AllowFrom=127.0.0.2\r\n"));
    ASSERT_TRUE(record().Server->Active());
    Client refused(kLoopback3, kLoopback1, port());
    ASSERT_TRUE(refused.Connected());
    bool ended = false;
    EXPECT_EQ(refused.ReadToEnd(ended), "");
    EXPECT_TRUE(ended);
    EXPECT_EQ(echo.Accepted(), 0) << "the target saw a client that is not allowed";
    EXPECT_TRUE(relays(kLoopback2, kLoopback1, port()));
    EXPECT_EQ(echo.Accepted(), 1);
}

// The mapping layer gives each server the mapping's name and the program's
// log: the refused client and the relayed one each have their line.
TEST_F(AccessKeys, TheLogHasTheMappingsNameAndANotAllowedClient) {
    const std::string logFile = folder.File("connections.log");
    SetMappingsConnectionLog(std::make_shared<TConnectionLog>(logFile, std::cerr));
    load(section("AllowFrom=127.0.0.2\r\n"));
    SetMappingsConnectionLog(nullptr); // the server keeps its own
    ASSERT_TRUE(record().Server->Active());
    {
        Client refused(kLoopback3, kLoopback1, port());
        EXPECT_TRUE(refused.WaitForEnd());
    }
    EXPECT_TRUE(relays(kLoopback2, kLoopback1, port()));
    const auto lines = [&] {
        const std::string text = ReadBytes(logFile);
        return std::count(text.begin(), text.end(), '\n');
    };
    ASSERT_TRUE(WaitFor([&] { return lines() == 3; })) << ReadBytes(logFile);
    const std::string text = ReadBytes(logFile);
    EXPECT_EQ(text.rfind(ConnectionLogHeader(), 0), 0u) << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\tEcho\t127\\.0\\.0\\.3:\\d+\t-\t0\t0\t[0-9.]+\tnot allowed\n")))
        << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\tEcho\t127\\.0\\.0\\.2:\\d+\t127\\.0\\.0\\.1:" +
                         std::to_string(echo.Port()) + "\t4\t4\t[0-9.]+\tclient closed\n")))
        << text;
}

// An address that this machine does not have (TEST-NET-1, never assigned):
// the bind refuses it, and the start fails as any failed bind does. Nothing
// is sent anywhere.
TEST_F(AccessKeys, AListenAddressThatIsNotThisMachinesFailsTheStart) {
    try {
        load(section("ListenAddress=192.0.2.1\r\n"));
        ADD_FAILURE() << "the mapping started";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Echo: " + EIdSocketError(10049).Message());
    }
    EXPECT_FALSE(record().Server->Active());
    EXPECT_EQ(list.Item(0)->SubItems().back(), "Down");
}

// An apply copies the keys from its source with the rest, and each start
// listens where the record says then: on one address, and on every address
// again once the key is gone.
TEST_F(AccessKeys, EachApplyListensWhereTheRecordSaysThen) {
    load(section(""));
    TListItem* row = list.Item(0);
    const auto listensOn = [this](uint32_t to) {
        const Fd fd = ConnectFromTo(kLoopback1, to, port());
        if (fd == kNoFd)
            return false;
        CloseFd(fd);
        return true;
    };
    EXPECT_TRUE(listensOn(kLoopback1));
    for (const char* address : {"127.0.0.2", "127.0.0.3", ""}) {
        SCOPED_TRACE(address);
        TMapItem source = {"Echo", 0, "127.0.0.1", echo.Port(), true, nullptr, address, ""};
        ApplyMapItem(row, &source);
        EXPECT_EQ(record().ListenAddress, address);
        const bool everywhere = *address == 0;
        EXPECT_EQ(listensOn(kLoopback1), everywhere);
        EXPECT_EQ(listensOn(kLoopback2), everywhere || std::string(address) == "127.0.0.2");
        EXPECT_EQ(listensOn(kLoopback3), everywhere || std::string(address) == "127.0.0.3");
    }
    // A target of its own: the probes above reach the first one.
    Target guardedEcho(Target::EchoHandler);
    TMapItem guarded = {"Echo", 0, "127.0.0.1", guardedEcho.Port(), true, nullptr, "", "127.0.0.3"};
    ApplyMapItem(row, &guarded);
    EXPECT_EQ(record().AllowFrom, "127.0.0.3");
    Client refused(kLoopback2, kLoopback1, port());
    EXPECT_TRUE(refused.WaitForEnd(5s));
    EXPECT_TRUE(relays(kLoopback3, kLoopback1, port()));
    EXPECT_EQ(guardedEcho.Accepted(), 1);
}

// Whether something accepts a connection on the address (127.0.0.x or ::1).
bool listensOn(const std::string& address, uint16_t port) {
    const Fd fd = address == "::1" ? ConnectLoopback6(port)
                                   : ConnectFromTo(kLoopback1,
                                                   address == "127.0.0.1"   ? kLoopback1
                                                   : address == "127.0.0.2" ? kLoopback2
                                                                            : kLoopback3,
                                                   port);
    if (fd == kNoFd)
        return false;
    CloseFd(fd);
    return true;
}

// Each address of a list is an endpoint of the mapping on its one port, of
// either family; no address of this machine but these answers.
TEST_F(AccessKeys, AListenAddressListListensOnEachOfItsAddressesOnOnePort) {
    const struct {
        const char* value;
        std::vector<std::string> listening, silent;
    } cases[] = {
        {"127.0.0.2, ::1", {"127.0.0.2", "::1"}, {"127.0.0.1", "127.0.0.3"}},
        {"::1", {"::1"}, {"127.0.0.1", "127.0.0.2"}},
        {"::1,127.0.0.3", {"::1", "127.0.0.3"}, {"127.0.0.1", "127.0.0.2"}},
        {"0.0.0.0, ::", {"127.0.0.1", "127.0.0.2", "127.0.0.3", "::1"}, {}},
        {"0.0.0.0", {"127.0.0.1", "127.0.0.3"}, {"::1"}},
        {" ::\t,127.0.0.3 ", {"::1", "127.0.0.3"}, {"127.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        load(section(std::string("ListenAddress=") + c.value + "\r\n"));
        ASSERT_TRUE(record().Server->Active());
        for (const std::string& address : c.listening)
            EXPECT_TRUE(listensOn(address, port())) << address;
        for (const std::string& address : c.silent)
            EXPECT_FALSE(listensOn(address, port())) << address;
        Client overIPv6(port(), Loopback::kIPv6);
        if (std::find(c.listening.begin(), c.listening.end(), "::1") != c.listening.end()) {
            ASSERT_TRUE(overIPv6.Send("ping"));
            EXPECT_EQ(overIPv6.ReadExactly(4, 5s), "ping");
        }
        FreeMapItems(&list);
    }
}

// One endpoint of a list that cannot be bound fails the start with the
// bind's error, and none of the others stays listening.
TEST_F(AccessKeys, AListWithAnAddressThatCannotBeBoundLeavesNothingListening) {
    const struct {
        const char* value;
        int error;
    } cases[] = {
        {"127.0.0.2, ::1, 192.0.2.1", 10049},   // TEST-NET-1: never this machine's
        {"::1, 127.0.0.2, 2001:db8::1", 10049}, // documentation prefix
        {"127.0.0.2, ::1, ::1", 10048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const uint16_t free = RefusingPort();
        const std::string text =
            "[Echo]\r\nItemName=Echo\r\nDefaultPort=" + std::to_string(free) +
            "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(echo.Port()) +
            "\r\nEnabled=1\r\nListenAddress=" + c.value + "\r\n";
        try {
            load(text);
            ADD_FAILURE() << "the mapping started";
        } catch (const rtl::Exception& e) {
            const std::string expected = c.error == 10048 ? EIdCouldNotBindSocket().Message()
                                                          : EIdSocketError(c.error).Message();
            EXPECT_EQ(e.Message(), "Echo: " + expected);
        }
        EXPECT_FALSE(record().Server->Active());
        EXPECT_FALSE(listensOn("127.0.0.2", free));
        EXPECT_FALSE(listensOn("::1", free));
        FreeMapItems(&list);
    }
}

// A value that cannot be read stops the start, with a message naming the
// key and the value, and never leaves the mapping listening; the record
// keeps the value for the save, and a stopped mapping reads it without a
// word.
TEST_F(AccessKeys, AValueThatCannotBeReadStopsTheStart) {
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"ListenAddress", "localhost"},
        {"ListenAddress", "127.0.0.256"},
        {"ListenAddress", "127.0.0.2/32"},
        {"ListenAddress", "127.0.0.02"},
        {"ListenAddress", "0x7f.0.0.2"},
        {"ListenAddress", "+127.0.0.2"},
        {"ListenAddress", "127.0.0"},
        {"ListenAddress", "127.0.0.2,"},
        {"ListenAddress", "127.0.0.2,,::1"},
        {"ListenAddress", "127.0.0.2 ::1"},
        {"ListenAddress", "127.0.0.2;::1"},
        {"ListenAddress", "[::1]"},
        {"ListenAddress", "::1%1"},
        {"ListenAddress", "::1/128"},
        {"ListenAddress", "::g"},
        {"AllowFrom", "10.0.0.0/33"},
        {"AllowFrom", "192.168.1.5/24"},
        {"AllowFrom", "127.0.0.1,"},
        {"AllowFrom", "127.0.0.1,,127.0.0.2"},
        {"AllowFrom", "127.0.0.1 127.0.0.2"},
        {"AllowFrom", "everyone"},
        {"AllowFrom", "*"},
        {"AllowFrom", "10.0.0.0/+8"},
    };
    for (const auto& c : cases) {
        const std::string line = std::string(c.key) + "=" + c.value + "\r\n";
        SCOPED_TRACE(line);
        try {
            load(section(line));
            ADD_FAILURE() << "the mapping started";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Echo: Invalid ") + c.key + " value \"" + c.value + "\".");
        }
        ASSERT_EQ(list.Count(), 1);
        EXPECT_FALSE(record().Server->Active());
        EXPECT_EQ(list.Item(0)->ImageIndex(), 1);
        EXPECT_EQ(list.Item(0)->SubItems().back(), "Down");
        SaveMapItems(&list, path);
        EXPECT_NE(ReadBytes(path).find(line), std::string::npos) << ReadBytes(path);
        FreeMapItems(&list);

        std::string stopped = section(line);
        stopped.replace(stopped.find("Enabled=1"), 9, "Enabled=0");
        EXPECT_NO_THROW(load(stopped));
        FreeMapItems(&list);
    }
    EXPECT_EQ(echo.Accepted(), 0);
}

// A target host with a bracket that is not around a whole IPv6 address is
// no address and no name that a lookup could answer: the start refuses it
// with the mapping's name, as any value that it cannot read, instead of
// closing each connection unseen.
TEST_F(AccessKeys, ATargetHostWithAnUnmatchedBracketStopsTheStart) {
    const auto withHost = [](const std::string& host) {
        return "[Echo]\r\nItemName=Echo\r\nDefaultPort=0\r\nMappedHost=" + host +
               "\r\nMappedPort=7\r\nEnabled=1\r\n";
    };
    for (const std::string host :
         {"[::1", "::1]", "[::1]]", "[[::1]", "[", "]", "[127.0.0.1]", "[localhost]", "[::1]x"}) {
        SCOPED_TRACE(host);
        try {
            load(withHost(host));
            ADD_FAILURE() << "the mapping started";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "Echo: Invalid MappedHost value \"" + host + "\".");
        }
        ASSERT_EQ(list.Count(), 1);
        EXPECT_FALSE(record().Server->Active());
        EXPECT_EQ(list.Item(0)->SubItems().back(), "Down");
        FreeMapItems(&list);
    }
    for (const std::string host :
         {"[::1]", "::1", "127.0.0.1", "localhost", "[::ffff:127.0.0.1]"}) {
        SCOPED_TRACE(host);
        EXPECT_NO_THROW(load(withHost(host)));
        EXPECT_TRUE(record().Server->Active());
        FreeMapItems(&list);
    }
}

// A key written twice may narrow the access in the line that a reader of
// the first value never sees: the mapping does not start, says which key,
// and the save writes every value back, so that it is refused again at the
// next start rather than let in whom the second line kept out.
TEST_F(AccessKeys, AKeyGivenTwiceStopsTheStartAndTheSaveKeepsEveryValue) {
    const struct {
        const char* lines;
        const char* key;
        const char* saved; // the access lines that the save writes
    } cases[] = {
        {"AllowFrom=\r\nAllowFrom=127.0.0.2\r\n", "AllowFrom",
         "AllowFrom=\r\nAllowFrom=127.0.0.2\r\n"},
        {"AllowFrom=127.0.0.2\r\nallowfrom=127.0.0.2\r\n", "AllowFrom",
         "AllowFrom=127.0.0.2\r\nAllowFrom=127.0.0.2\r\n"},
        {"ListenAddress=127.0.0.2\r\nLISTENADDRESS=\r\n", "ListenAddress",
         "ListenAddress=127.0.0.2\r\nListenAddress=\r\n"},
        {"AllowFrom=127.0.0.3\r\nListenAddress=\r\nAllowFrom=\r\n", "AllowFrom",
         "ListenAddress=\r\nAllowFrom=127.0.0.3\r\nAllowFrom=\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        for (int round = 0; round < 2; ++round) { // as written, then as saved
            const std::string refusal = std::string("Echo: ") + c.key +
                                        " is given more than once in section [" +
                                        (round == 0 ? "Echo" : "0") + "].";
            try {
                load(round == 0 ? section(c.lines) : ReadBytes(path));
                ADD_FAILURE() << "the mapping started";
            } catch (const rtl::Exception& e) {
                EXPECT_EQ(e.Message(), refusal);
            }
            ASSERT_EQ(list.Count(), 1);
            EXPECT_FALSE(record().Server->Active());
            EXPECT_EQ(list.Item(0)->SubItems().back(), "Down");
            EXPECT_THROW(ApplyMapItem(list.Item(0), &const_cast<TMapItem&>(record())),
                         rtl::Exception)
                << "a start after the load is refused too";
            SaveMapItems(&list, path);
            FreeMapItems(&list);
            EXPECT_NE(ReadBytes(path).find(std::string("Enabled=1\r\n") + c.saved + "\r\n"),
                      std::string::npos)
                << ReadBytes(path);
        }
    }
    EXPECT_EQ(echo.Accepted(), 0);

    // the file's own keys keep the reader's rule: the first one counts
    load(section("ItemName=Other\r\nEnabled=0\r\n"));
    EXPECT_TRUE(record().Server->Active());
    EXPECT_EQ(record().ItemName, "Echo");
}

// Two sections of one name, which another reader would take as one: each
// mapping of that name is refused when one of them gives an access key,
// and after a save each carries the key, so none of them lets in more than
// the file asked for.
TEST_F(AccessKeys, ASectionNameGivenTwiceWithAnAccessKeyStopsEachOfItsMappings) {
    const std::string second = "[echo]\r\nItemName=Second\r\nDefaultPort=0\r\nMappedHost=127.0.0.1"
                               "\r\nMappedPort=" +
                               std::to_string(echo.Port()) + "\r\nEnabled=1\r\n";
    try {
        load(section("") + second + "AllowFrom=127.0.0.2\r\n");
        ADD_FAILURE() << "the mappings started";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(),
                  "Echo: Section [Echo] appears more than once and gives AllowFrom.\n"
                  "Second: Section [echo] appears more than once and gives AllowFrom.");
    }
    ASSERT_EQ(list.Count(), 2);
    EXPECT_FALSE(record(0).Server->Active());
    EXPECT_FALSE(record(1).Server->Active());
    SaveMapItems(&list, path);
    FreeMapItems(&list);
    const auto savedSection = [this](int index, const char* name) {
        return "[" + std::to_string(index) + "]\r\nItemName=" + name +
               "\r\nDefaultPort=0\r\nMappedHost=127.0.0.1\r\nMappedPort=" +
               std::to_string(echo.Port()) + "\r\nEnabled=1\r\nAllowFrom=127.0.0.2\r\n\r\n";
    };
    EXPECT_EQ(ReadBytes(path), savedSection(0, "Echo") + savedSection(1, "Second"));

    LoadMapItems(&list, path);
    ASSERT_TRUE(record(0).Server->Active());
    Client refused(kLoopback3, kLoopback1, port());
    EXPECT_TRUE(refused.WaitForEnd(5s));
    EXPECT_TRUE(relays(kLoopback2, kLoopback1, port()));
    EXPECT_EQ(echo.Accepted(), 1);
    FreeMapItems(&list);

    // a name given twice without either key is two mappings, as ever
    load(section("") + second);
    EXPECT_TRUE(record(0).Server->Active());
    EXPECT_TRUE(record(1).Server->Active());
}

// The reader takes one pair of quotes off a value: a value that the file
// gave in two pairs still holds one, and the save keeps it, so that the
// value that was refused is refused again rather than read as empty.
TEST_F(AccessKeys, AValueInQuotesOfItsOwnIsRefusedAgainAfterASave) {
    for (const char* value : {"'\"\"'", "\"''\"", "'\"127.0.0.2\"'"}) {
        SCOPED_TRACE(value);
        const std::string held = std::string(value).substr(1, std::strlen(value) - 2);
        for (const char* key : {"ListenAddress", "AllowFrom"}) {
            const std::string refusal =
                std::string("Echo: Invalid ") + key + " value \"" + held + "\".";
            for (int round = 0; round < 2; ++round) { // as written, then as saved
                try {
                    load(round == 0 ? section(key + std::string("=") + value + "\r\n")
                                    : ReadBytes(path));
                    ADD_FAILURE() << "the mapping started";
                } catch (const rtl::Exception& e) {
                    EXPECT_EQ(e.Message(), refusal);
                }
                SaveMapItems(&list, path);
                FreeMapItems(&list);
            }
        }
    }
    EXPECT_EQ(echo.Accepted(), 0);
}

// Files as the save writes them: with the keys (which come after the five,
// only when set), and without (as every file before them).
TEST_F(AccessKeys, AFileComesBackFromALoadAndASaveByteForByte) {
    const std::string cases[] = {
        "[0]\r\nItemName=Web\r\nDefaultPort=8080\r\nMappedHost=example.invalid\r\nMappedPort=80\r\n"
        "Enabled=0\r\n\r\n[1]\r\nItemName=Mail\r\nDefaultPort=25\r\nMappedHost=h\r\n"
        "MappedPort=2525\r\nEnabled=0\r\n\r\n",
        "[0]\r\nItemName=Web\r\nDefaultPort=8080\r\nMappedHost=example.invalid\r\nMappedPort=80\r\n"
        "Enabled=0\r\nListenAddress=127.0.0.2\r\nAllowFrom=127.0.0.1, 192.168.1.0/24\r\n\r\n"
        "[1]\r\nItemName=Only\r\nDefaultPort=1\r\nMappedHost=h\r\nMappedPort=2\r\nEnabled=0\r\n"
        "AllowFrom=10.0.0.0/33\r\n\r\n"
        "[2]\r\nItemName=Plain\r\nDefaultPort=1\r\nMappedHost=h\r\nMappedPort=2\r\nEnabled="
        "0\r\n\r\n"
        "[3]\r\nItemName=Here\r\nDefaultPort=1\r\nMappedHost=h\r\nMappedPort=2\r\nEnabled=0\r\n"
        "ListenAddress=127.0.0.1\r\n\r\n",
    };
    for (const std::string& text : cases) {
        load(text);
        SaveMapItems(&list, path);
        EXPECT_EQ(ReadBytes(path), text);
        FreeMapItems(&list);
    }
}

TEST_F(AccessKeys, KeysAreReadInAnyCaseAndAnEmptyValueIsNotWritten) {
    load("[a]\nitemname=A\nlistenaddress = 127.0.0.2 \nALLOWFROM=\"127.0.0.1\"\n"
         "[b]\nItemName=B\nListenAddress=\nAllowFrom=\n");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(record(0).ListenAddress, "127.0.0.2");
    EXPECT_EQ(record(0).AllowFrom, "127.0.0.1");
    EXPECT_EQ(record(1).ListenAddress, "");
    EXPECT_EQ(record(1).AllowFrom, "");
    SaveMapItems(&list, path);
    EXPECT_EQ(ReadBytes(path),
              "[0]\r\nItemName=A\r\nDefaultPort=0\r\nMappedHost=\r\nMappedPort=0\r\n"
              "Enabled=0\r\nListenAddress=127.0.0.2\r\nAllowFrom=127.0.0.1\r\n\r\n"
              "[1]\r\nItemName=B\r\nDefaultPort=0\r\nMappedHost=\r\nMappedPort=0\r\n"
              "Enabled=0\r\n\r\n");
}

} // namespace
