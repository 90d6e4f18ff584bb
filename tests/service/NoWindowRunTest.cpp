// The program without its window, in process: which mappings it starts,
// the lines it writes, and its tries after a failed start, on a clock that
// the test moves. The real program's ends are tested in tests/app.

#include "service/NoWindow.h"

#include "DatagramPeers.h"
#include "FakeLookup.h"
#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestSystem.h"
#include "rtl/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

std::string section(const std::string& name, uint16_t port, uint16_t target, bool enabled) {
    return "[" + name + "]\r\nItemName=" + name + "\r\nDefaultPort=" + std::to_string(port) +
           "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(target) +
           "\r\nEnabled=" + (enabled ? "1" : "0") + "\r\n\r\n";
}

// The one port that a line "<name>: listening on 0.0.0.0:<port>, ..." names.
std::optional<uint16_t> listeningPort(const std::string& lines, const std::string& name) {
    const std::string head = name + ": listening on 0.0.0.0:";
    const size_t at = lines.find(head);
    if (at == std::string::npos)
        return std::nullopt;
    return static_cast<uint16_t>(std::stoi(lines.substr(at + head.size())));
}

bool relays(uint16_t port) {
    Client client(port);
    return client.Connected() && client.Send("through") && client.ReadExactly(7, 10s) == "through";
}

// Every endpoint of a list is said, an IPv6 address in brackets, and so is
// a target written as an IPv6 address. Each case lets the system pick the
// port (every endpoint after the first takes the first one's), so that no
// other test's connection can hold the port between two cases.
TEST(NoWindowRun, SaysEveryEndpointOfAListAndAnIPv6AddressInBrackets) {
    const TempFolder folder;
    const struct {
        const char* listenAddress;
        const char* mappedHost;
        std::string listening;
        std::string target;
    } cases[] = {
        {"127.0.0.1, ::1", "::1", "127.0.0.1:P and [::1]:P", "[::1]:80"},
        {"::1", "[::1]", "[::1]:P", "[::1]:80"},
        {"0.0.0.0,::", "2001:DB8::5", "0.0.0.0:P and [::]:P", "[2001:DB8::5]:80"},
        {"127.0.0.1", "localhost", "127.0.0.1:P", "localhost:80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listenAddress);
        WriteBytes(folder.File("kestrana.ini"),
                   std::string("[V6]\r\nItemName=V6\r\nDefaultPort=0") +
                       "\r\nMappedHost=" + c.mappedHost +
                       "\r\nMappedPort=80\r\nEnabled=1\r\nListenAddress=" + c.listenAddress +
                       "\r\n");
        std::ostringstream lines;
        TNoWindowRun run(lines);
        ASSERT_EQ(run.Load(folder.File("kestrana.ini")), 1u);
        EXPECT_LT(run.StartDue().count(), 0);
        // The port that the first endpoint was given, read from its line.
        const std::string text = lines.str();
        const std::string head = "V6: listening on " + c.listening.substr(0, c.listening.find(":P") + 1);
        ASSERT_EQ(text.rfind(head, 0), 0u) << text;
        const std::string port = std::to_string(std::stoi(text.substr(head.size())));
        std::string listening = c.listening;
        for (size_t at; (at = listening.find('P')) != std::string::npos;)
            listening.replace(at, 1, port);
        EXPECT_EQ(lines.str(),
                  "V6: listening on " + listening + ", relaying to " + c.target + "\n");
        run.StopAll();
    }
}

TEST(NoWindowRun, StartsTheEnabledMappingsAndSaysWhereEachListens) {
    const TempFolder folder;
    Target echo{Target::EchoHandler};
    const uint16_t unused = RefusingPort();
    WriteBytes(folder.File("kestrana.ini"),
               section("Echo", 0, echo.Port(), true) + section("Off", unused, 1, false) +
                   "[Mail]\r\nitemname=Mail\r\nENABLED=7\r\nMappedHost=mail.example\r\n"
                   "MappedPort=65561\r\nDefaultPort=0\r\n");

    std::ostringstream lines;
    TNoWindowRun run(lines);
    ASSERT_EQ(run.Load(folder.File("kestrana.ini")), 2u);
    EXPECT_LT(run.StartDue().count(), 0) << "every mapping runs, nothing is left to try";

    const std::string text = lines.str();
    const std::optional<uint16_t> echoPort = listeningPort(text, "Echo");
    const std::optional<uint16_t> mailPort = listeningPort(text, "Mail");
    ASSERT_TRUE(echoPort && mailPort) << text;
    EXPECT_EQ(text, "Echo: listening on 0.0.0.0:" + std::to_string(*echoPort) +
                        ", relaying to 127.0.0.1:" + std::to_string(echo.Port()) +
                        "\nMail: listening on 0.0.0.0:" + std::to_string(*mailPort) +
                        ", relaying to mail.example:25\n");
    EXPECT_TRUE(relays(*echoPort));
    EXPECT_TRUE(IsFree(unused)) << "a mapping that is not enabled does not listen";

    run.StopAll();
    EXPECT_TRUE(IsFree(*echoPort));
    EXPECT_LT(run.StartDue().count(), 0) << "nothing starts after the stop";
    EXPECT_TRUE(IsFree(*echoPort));
}

TEST(NoWindowRun, ADatagramMappingSaysUdpBeforeWhereItListens) {
    const TempFolder folder;
    DatagramEcho echo;
    WriteBytes(folder.File("kestrana.ini"),
               "[Dns]\r\nItemName=Dns\r\nDefaultPort=0\r\nMappedHost=127.0.0.1\r\nMappedPort=" +
                   std::to_string(echo.Port()) + "\r\nEnabled=1\r\nProtocol=UDP\r\n");
    std::ostringstream lines;
    TNoWindowRun run(lines);
    ASSERT_EQ(run.Load(folder.File("kestrana.ini")), 1u);
    EXPECT_LT(run.StartDue().count(), 0);
    const std::string text = lines.str();
    const std::string head = "Dns: listening on udp 0.0.0.0:";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    const auto port = static_cast<uint16_t>(std::stoi(text.substr(head.size())));
    EXPECT_EQ(text, head + std::to_string(port) +
                        ", relaying to 127.0.0.1:" + std::to_string(echo.Port()) + "\n");
    DatagramSocket client;
    ASSERT_TRUE(client.SendTo(port, "query"));
    EXPECT_EQ(client.Receive().value_or(""), "query");
}

TEST(NoWindowRun, AFileWithoutAnEnabledMappingGivesNone) {
    const TempFolder folder;
    std::ostringstream lines;
    TNoWindowRun missing(lines);
    EXPECT_EQ(missing.Load(folder.File("missing.ini")), 0u);
    WriteBytes(folder.File("off.ini"), section("Off", 0, 1, false));
    TNoWindowRun off(lines);
    EXPECT_EQ(off.Load(folder.File("off.ini")), 0u);
    EXPECT_EQ(lines.str(), "");
}

// A mapping whose port is taken is tried again after 1, 2, 4 ... 30 s, says
// its failure once and its start once, and then relays.
TEST(NoWindowRun, AMappingThatCannotStartIsTriedAgainWithALongerWaitEachTime) {
    const TempFolder folder;
    Target echo{Target::EchoHandler};
    auto held = std::make_optional<Listener>();
    const uint16_t port = held->Port();
    WriteBytes(folder.File("kestrana.ini"), section("Held", port, echo.Port(), true));

    std::ostringstream lines;
    TNoWindowRun run(lines);
    ASSERT_EQ(run.Load(folder.File("kestrana.ini")), 1u);
    auto now = TNoWindowRun::Clock::now();
    const std::string failure = "Held: cannot listen on 0.0.0.0:" + std::to_string(port) +
                                ", trying again: Could not bind socket. Address and port are "
                                "already in use.\n";
    EXPECT_EQ(run.StartDue(now).count(), 1000);
    EXPECT_EQ(lines.str(), failure);

    EXPECT_EQ(run.StartDue(now + 999ms).count(), 1) << "not tried before its time";
    const int waits[] = {2000, 4000, 8000, 16000, 30000, 30000};
    for (const int wait : waits) {
        now += std::chrono::milliseconds(run.StartDue(now).count()); // to the next try
        EXPECT_EQ(run.StartDue(now).count(), wait);
    }
    EXPECT_EQ(lines.str(), failure) << "the same failure is said once";

    held.reset();
    now += 30s;
    EXPECT_LT(run.StartDue(now).count(), 0);
    EXPECT_EQ(lines.str(), failure + "Held: listening on 0.0.0.0:" + std::to_string(port) +
                               ", relaying to 127.0.0.1:" + std::to_string(echo.Port()) + "\n");
    EXPECT_TRUE(relays(port));
}

// A key that cannot be read is no passing fault: the mapping is said once,
// with the key and its value, and never tried again (the file is read
// once), while the other mappings run.
TEST(NoWindowRun, AMappingWhoseKeysCannotBeReadIsSaidOnceAndNotTriedAgain) {
    struct Case {
        const char* key;
        const char* value;
    };
    for (const Case c : {Case{"ListenAddress", "localhost"}, Case{"AllowFrom", "10.0.0.0/33"}}) {
        SCOPED_TRACE(c.key);
        const TempFolder folder;
        Target echo{Target::EchoHandler};
        const uint16_t port = RefusingPort();
        WriteBytes(folder.File("kestrana.ini"), section("Bad", port, echo.Port(), true) + c.key +
                                                    "=" + c.value + "\r\n" +
                                                    section("Echo", 0, echo.Port(), true));
        std::ostringstream lines;
        TNoWindowRun run(lines);
        ASSERT_EQ(run.Load(folder.File("kestrana.ini")), 2u);
        auto now = TNoWindowRun::Clock::now();
        EXPECT_LT(run.StartDue(now).count(), 0) << "nothing waits for a try";
        const std::string said =
            std::string("Bad: not started: Invalid ") + c.key + " value \"" + c.value + "\".\n";
        EXPECT_EQ(lines.str().rfind(said, 0), 0u) << lines.str();
        const std::optional<uint16_t> echoPort = listeningPort(lines.str(), "Echo");
        ASSERT_TRUE(echoPort) << lines.str();
        now += 60s;
        EXPECT_LT(run.StartDue(now).count(), 0);
        const std::string text = lines.str();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
        EXPECT_TRUE(IsFree(port));
        EXPECT_TRUE(relays(*echoPort));
    }
}

// A mapping that is only waiting for its port still counts: the program has
// work left. Mappings that are all given up leave it none.
TEST(NoWindowRun, EveryMappingGivenUpLeavesNothingToRun) {
    const TempFolder folder;
    Listener held;
    WriteBytes(folder.File("kestrana.ini"), section("Bad", 0, 1, true) + "AllowFrom=everyone\r\n" +
                                                section("Twice", 0, 1, true) +
                                                "AllowFrom=\r\nallowfrom=127.0.0.2\r\n");
    std::ostringstream lines;
    TNoWindowRun run(lines);
    ASSERT_EQ(run.Load(folder.File("kestrana.ini")), 2u);
    EXPECT_FALSE(run.AllGivenUp()) << "nothing was tried yet";
    EXPECT_LT(run.StartDue().count(), 0);
    EXPECT_TRUE(run.AllGivenUp());
    EXPECT_EQ(lines.str(), "Bad: not started: Invalid AllowFrom value \"everyone\".\n"
                           "Twice: not started: AllowFrom is given more than once in section "
                           "[Twice].\n");

    WriteBytes(folder.File("waiting.ini"), section("Bad", 0, 1, true) + "AllowFrom=everyone\r\n" +
                                               section("Held", held.Port(), 1, true));
    TNoWindowRun waiting(lines);
    ASSERT_EQ(waiting.Load(folder.File("waiting.ini")), 2u);
    EXPECT_EQ(waiting.StartDue().count(), 1000);
    EXPECT_FALSE(waiting.AllGivenUp()) << "a mapping waits for its next try";
}

// A file that is there but cannot be read is not a file without mappings:
// the reason goes to the user.
TEST(NoWindowRun, AFileThatCannotBeReadRaisesTheReason) {
    const TempFolder folder;
    const std::string path = folder.File("kestrana.ini");
    std::filesystem::create_directory(ProgramPath(path));
    std::ostringstream lines;
    TNoWindowRun run(lines);
    try {
        run.Load(path);
        ADD_FAILURE() << "the folder read as a file";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Could not read \"" + path + "\": Is a directory.");
    }
}

// A name can move a terminal's cursor or break a line: every control
// character of it is a space in the lines.
TEST(NoWindowRun, ControlCharactersOfANameAreSpacesInTheLines) {
    const TempFolder folder;
    Target echo{Target::EchoHandler};
    WriteBytes(folder.File("kestrana.ini"),
               "[Red]\r\nItemName=\x1b[31mRed\x7f\x01\xc2\x85!\r\nDefaultPort=0\r\n"
               "MappedHost=127.0.0.1\r\nMappedPort=" +
                   std::to_string(echo.Port()) + "\r\nEnabled=1\r\n");
    std::ostringstream lines;
    TNoWindowRun run(lines);
    ASSERT_EQ(run.Load(folder.File("kestrana.ini")), 1u);
    run.StartDue();
    EXPECT_TRUE(listeningPort(lines.str(), " [31mRed   !")) << lines.str();
}

// The end does not wait for connections in a name lookup, which nothing
// interrupts, and stops every mapping at the same time: a few mappings, each
// with a client whose target's name is being looked up, end at once.
TEST(NoWindowRun, TheEndDoesNotWaitForNameLookups) {
    const TempFolder folder;
    FakeLookup lookup({{"slow.test", "127.0.0.1"}});
    lookup.Hold(30s);
    Target echo{Target::EchoHandler};
    const std::vector<std::string> names{"A", "B", "C", "D"};
    std::string file;
    for (const std::string& name : names)
        file += "[" + name + "]\r\nItemName=" + name +
                "\r\nDefaultPort=0\r\nMappedHost=slow.test\r\nMappedPort=" +
                std::to_string(echo.Port()) + "\r\nEnabled=1\r\n\r\n";
    WriteBytes(folder.File("kestrana.ini"), file);
    std::ostringstream lines;
    TNoWindowRun run(lines);
    ASSERT_EQ(run.Load(folder.File("kestrana.ini")), names.size());
    run.StartDue();
    std::vector<Client> clients;
    for (const std::string& name : names) {
        const std::optional<uint16_t> port = listeningPort(lines.str(), name);
        ASSERT_TRUE(port) << lines.str();
        clients.emplace_back(*port);
    }
    ASSERT_TRUE(WaitFor([&] { return lookup.Count() == static_cast<int>(names.size()); }));
    const auto begin = std::chrono::steady_clock::now();
    run.StopAll();
    // one mapping's wait for its connections is 5 s
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    for (Client& client : clients)
        EXPECT_TRUE(client.WaitForEnd(5s));
    lookup.Release();
    EXPECT_TRUE(WaitFor([&] { return lookup.Finished() == static_cast<int>(names.size()); }));
}

} // namespace
