// A program without its window that reads its mapping file again: each edit
// of the file reaches the mapping it touches, and only that one, checked by
// connecting; the report says what changed. The watch of the file and the
// request of another program are tested with the real program in tests/app.

#include "service/MappingReload.h"

#include "DatagramPeers.h"
#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestSystem.h"
#include "ini/TextEncoding.h"
#include "service/NoWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

std::string section(const std::string& name, uint16_t port, uint16_t target,
                    const std::string& more = "", bool enabled = true) {
    return "[" + name + "]\r\nItemName=" + name + "\r\nDefaultPort=" + std::to_string(port) +
           "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(target) +
           "\r\nEnabled=" + (enabled ? "1" : "0") + "\r\n" + more + "\r\n";
}

// An open relay that still carries bytes both ways.
bool stillRelays(Client& client) {
    return client.Send("more") && client.ReadExactly(4, 10s) == "more";
}

// Two mappings, Web and Mail, on ports of their own, each relaying to its
// target A and M; a second target B for the edits.
struct Fixture {
    TempFolder folder;
    Target a{Target::NamedEchoHandler("A")};
    Target b{Target::NamedEchoHandler("B")};
    Target m{Target::NamedEchoHandler("M")};
    uint16_t web = 0;
    uint16_t mail = 0;
    std::string file = folder.File("kestrana.ini");
    std::ostringstream lines;
    std::unique_ptr<TNoWindowRun> running;

    TNoWindowRun& run() { return *running; }

    // Both mappings listening, from the file that text() writes with web and
    // mail (the two plain mappings when there is none). A port picked free
    // may be taken by another process's connection before the mapping binds
    // it, since the system hands out ports of one range to both: the run
    // then begins again on two new ports, a few times at most.
    void Start(const std::function<std::string()>& text = {}) {
        for (int attempt = 1;; ++attempt) {
            running.reset();
            lines.str("");
            const std::vector<uint16_t> ports = RefusingPorts(2);
            web = ports[0];
            mail = ports[1];
            WriteBytes(file, text
                                 ? text()
                                 : section("Web", web, a.Port()) + section("Mail", mail, m.Port()));
            running = std::make_unique<TNoWindowRun>(lines);
            ASSERT_EQ(run().Load(file), 2u);
            if (run().StartDue().count() < 0)
                return;
            ASSERT_LT(attempt, 5) << lines.str();
        }
    }
};

// The target of a running mapping changes: the relay that is open goes on
// to the old target, a new connection reaches the new one.
TEST(MappingReload, ANewTargetReachesNewConnectionsWhileAnOpenRelayGoesOn) {
    Fixture f;
    f.Start();
    Client open(f.web);
    ASSERT_TRUE(Reaches(open, "A"));

    WriteBytes(f.file, section("Web", f.web, f.b.Port()) + section("Mail", f.mail, f.m.Port()));
    EXPECT_EQ(f.run().Reload(f.file),
              "Web: target changed to 127.0.0.1:" + std::to_string(f.b.Port()) +
                  "\nreloaded: 0 started, 0 stopped, 1 changed, 1 unchanged\n");
    EXPECT_TRUE(stillRelays(open)) << "the open relay goes on to its old target";
    EXPECT_TRUE(Reaches(f.web, "B"));
    EXPECT_TRUE(Reaches(f.mail, "M"));
    EXPECT_NE(f.lines.str().find("reloaded: 0 started"), std::string::npos)
        << "the report goes to the program's lines too";
}

// Each edit reaches Web alone: Mail's open relay goes on untouched.
TEST(MappingReload, EachEditOfTheFileReachesItsMappingAlone) {
    struct Case {
        const char* what;
        // the file's new text, from the fixture
        std::function<std::string(Fixture&, uint16_t newPort)> text;
        // the report, from the fixture
        std::function<std::string(Fixture&, uint16_t newPort)> report;
        bool webOnItsPort; // the old port still relays to A
        bool webOnNewPort; // newPort relays to A
    };
    const auto mail = [](Fixture& f) { return section("Mail", f.mail, f.m.Port()); };
    const Case cases[] = {
        {"port changed",
         [&](Fixture& f, uint16_t p) { return section("Web", p, f.a.Port()) + mail(f); },
         [](Fixture&, uint16_t p) {
             return "Web: stopped (moved to 0.0.0.0:" + std::to_string(p) +
                    ")\nWeb: started\nreloaded: 1 started, 1 stopped, 0 changed, 1 unchanged\n";
         },
         false, true},
        {"mapping removed", [&](Fixture& f, uint16_t) { return mail(f); },
         [](Fixture&, uint16_t) {
             return std::string("Web: stopped (removed from the file)\n"
                                "reloaded: 0 started, 1 stopped, 0 changed, 1 unchanged\n");
         },
         false, false},
        {"mapping disabled",
         [&](Fixture& f, uint16_t) {
             return section("Web", f.web, f.a.Port(), "", false) + mail(f);
         },
         [](Fixture&, uint16_t) {
             return std::string("Web: stopped (disabled)\n"
                                "reloaded: 0 started, 1 stopped, 0 changed, 1 unchanged\n");
         },
         false, false},
        {"bad AllowFrom",
         [&](Fixture& f, uint16_t) {
             return section("Web", f.web, f.a.Port(), "AllowFrom=10.0.0.0/33\r\n") + mail(f);
         },
         [](Fixture&, uint16_t) {
             return std::string("Web: stopped: Invalid AllowFrom value \"10.0.0.0/33\".\n"
                                "reloaded: 0 started, 1 stopped, 0 changed, 1 unchanged\n");
         },
         false, false},
        {"AllowFrom given twice",
         [&](Fixture& f, uint16_t) {
             return section("Web", f.web, f.a.Port(), "AllowFrom=\r\nALLOWFROM=127.0.0.2\r\n") +
                    mail(f);
         },
         [](Fixture&, uint16_t) {
             return std::string("Web: stopped: AllowFrom is given more than once in section "
                                "[Web].\n"
                                "reloaded: 0 started, 1 stopped, 0 changed, 1 unchanged\n");
         },
         false, false},
        {"half-written file",
         [&](Fixture& f, uint16_t) { return mail(f) + "[Web]\r\nItemName=Web\r\nDefaultPo"; },
         [](Fixture& f, uint16_t) {
             return "not reloaded: \"" + f.file + "\" cannot be read whole; nothing changed\n";
         },
         true, false},
        {"a new mapping beside",
         [&](Fixture& f, uint16_t p) {
             return section("Web", f.web, f.a.Port()) + mail(f) + section("Db", p, f.a.Port());
         },
         [](Fixture&, uint16_t) {
             return std::string("Db: started\n"
                                "reloaded: 1 started, 0 stopped, 0 changed, 2 unchanged\n");
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.Start();
        Client mailRelay(f.mail);
        ASSERT_TRUE(Reaches(mailRelay, "M"));
        const uint16_t newPort = RefusingPort();

        WriteBytes(f.file, c.text(f, newPort));
        EXPECT_EQ(f.run().Reload(f.file), c.report(f, newPort));
        EXPECT_TRUE(stillRelays(mailRelay)) << "Mail's open relay is untouched";
        EXPECT_EQ(c.webOnItsPort ? Reaches(f.web, "A") : IsFree(f.web), true);
        EXPECT_EQ(c.webOnNewPort ? Reaches(newPort, "A") : IsFree(newPort), true);
        EXPECT_TRUE(Reaches(f.mail, "M"));
    }
}

// A key that cannot be read stops its mapping once; the same file read
// again says nothing new, and the mended file starts it.
TEST(MappingReload, AMappingStoppedForItsKeysIsSaidOnceAndStartsWhenMended) {
    Fixture f;
    f.Start();
    const std::string mail = section("Mail", f.mail, f.m.Port());
    WriteBytes(f.file, section("Web", f.web, f.a.Port(), "AllowFrom=10.0.0.0/33\r\n") + mail);
    f.run().Reload(f.file);
    EXPECT_EQ(f.run().Reload(f.file),
              "reloaded: 0 started, 0 stopped, 0 changed, 1 unchanged, 1 refused\n");
    EXPECT_TRUE(IsFree(f.web));
    EXPECT_LT(f.run().StartDue(TNoWindowRun::Clock::now() + 60s).count(), 0)
        << "not tried again by itself";
    EXPECT_TRUE(IsFree(f.web));

    WriteBytes(f.file, section("Web", f.web, f.a.Port(), "AllowFrom=127.0.0.1\r\n") + mail);
    EXPECT_EQ(f.run().Reload(f.file),
              "Web: started\nreloaded: 1 started, 0 stopped, 0 changed, 1 unchanged\n");
    EXPECT_TRUE(Reaches(f.web, "A"));
}

// AllowFrom narrowed on a running mapping: a new client outside the list is
// closed at once, while the relay that is open goes on.
TEST(MappingReload, ANarrowerAccessRefusesNewClientsOnly) {
    Fixture f;
    f.Start();
    Client open(f.web);
    ASSERT_TRUE(Reaches(open, "A"));
    WriteBytes(f.file, section("Web", f.web, f.a.Port(), "AllowFrom=10.0.0.0/8\r\n") +
                           section("Mail", f.mail, f.m.Port()));
    EXPECT_EQ(f.run().Reload(f.file), "Web: access changed to 10.0.0.0/8\n"
                                      "reloaded: 0 started, 0 stopped, 1 changed, 1 unchanged\n");
    EXPECT_TRUE(stillRelays(open));
    Client refused(f.web);
    EXPECT_TRUE(refused.WaitForEnd(10s));
}

// Which mapping a section is: its endpoint, the name breaking a tie. Two
// mappings on every address of one port cannot both run, so the tie here is
// between a renamed mapping and a new one on another port.
TEST(MappingReload, ARenamedMappingOnItsEndpointIsTheSameMapping) {
    Fixture f;
    f.Start();
    Client open(f.web);
    ASSERT_TRUE(Reaches(open, "A"));
    WriteBytes(f.file,
               section("Intranet", f.web, f.a.Port()) + section("Mail", f.mail, f.m.Port()));
    EXPECT_EQ(f.run().Reload(f.file), "Web: renamed to Intranet\n"
                                      "reloaded: 0 started, 0 stopped, 1 changed, 1 unchanged\n");
    EXPECT_TRUE(stillRelays(open));
}

// Notepad's "Unicode" (UTF-16 with its mark) is read as its text: its line
// ends are there, two bytes each.
TEST(MappingReload, AUtf16FileIsReadAsItsText) {
    for (const TTextEncoding encoding : {TTextEncoding::Utf16LE, TTextEncoding::Utf16BE}) {
        Fixture f;
        f.Start();
        WriteBytes(f.file, EncodeText(section("Caf\xC3\xA9", f.web, f.a.Port()) +
                                          section("Mail", f.mail, f.m.Port()),
                                      encoding));
        EXPECT_EQ(f.run().Reload(f.file),
                  "Web: renamed to Caf\xC3\xA9\n"
                  "reloaded: 0 started, 0 stopped, 1 changed, 1 unchanged\n");
    }
}

TEST(MappingReload, AFileThatCannotBeReadChangesNothing) {
    Fixture f;
    f.Start();
    std::filesystem::remove(ProgramPath(f.file));
    EXPECT_EQ(f.run().Reload(f.file),
              "not reloaded: \"" + f.file + "\" cannot be read whole; nothing changed\n");
    EXPECT_TRUE(Reaches(f.web, "A"));
    EXPECT_TRUE(Reaches(f.mail, "M"));
    f.run().StopAll();
    EXPECT_EQ(f.run().Reload(f.file), "") << "nothing after the end";
}

// A datagram mapping on Web's port is an endpoint of its own: it starts
// beside Web, which goes on; an edit of its idle time keeps it running, and
// a change of its protocol moves it.
TEST(MappingReload, TheProtocolIsPartOfTheEndpoint) {
    Fixture f;
    f.Start();
    DatagramEcho datagrams;
    const auto dns = [&](const std::string& more) {
        return section("Dns", f.web, datagrams.Port(), "Protocol=UDP\r\n" + more);
    };
    const std::string web = section("Web", f.web, f.a.Port());
    const std::string mail = section("Mail", f.mail, f.m.Port());
    Client open(f.web);
    ASSERT_TRUE(Reaches(open, "A"));

    WriteBytes(f.file, web + mail + dns(""));
    EXPECT_EQ(f.run().Reload(f.file),
              "Dns: started\nreloaded: 1 started, 0 stopped, 0 changed, 2 unchanged\n");
    DatagramSocket client;
    ASSERT_TRUE(client.SendTo(f.web, "query"));
    EXPECT_EQ(client.Receive().value_or(""), "query");
    EXPECT_TRUE(stillRelays(open));
    EXPECT_NE(f.lines.str().find("Dns: listening on udp 0.0.0.0:" + std::to_string(f.web) +
                                 ", relaying to 127.0.0.1:" + std::to_string(datagrams.Port())),
              std::string::npos)
        << f.lines.str();

    WriteBytes(f.file, web + mail + dns("IdleSeconds=5\r\n"));
    EXPECT_EQ(f.run().Reload(f.file), "Dns: idle time changed to 5 seconds\n"
                                      "reloaded: 0 started, 0 stopped, 1 changed, 2 unchanged\n");
    ASSERT_TRUE(client.SendTo(f.web, "again"));
    EXPECT_EQ(client.Receive().value_or(""), "again");

    WriteBytes(f.file, web + mail + section("Dns", f.web, datagrams.Port(), "Protocol=TCP\r\n"));
    const std::string report = f.run().Reload(f.file);
    EXPECT_EQ(report.substr(0, report.find('\n')),
              "Dns: stopped (moved to 0.0.0.0:" + std::to_string(f.web) + ")");
    EXPECT_TRUE(stillRelays(open)) << "Web's relay goes on";
}

} // namespace

namespace {

// A list of listening addresses is one endpoint however it is written; a
// change of the list moves the mapping, and a target written as an IPv6
// address is said in brackets.
TEST(MappingReload, AListenAddressListIsComparedAsItsAddressesAndPort) {
    Fixture f;
    const auto web = [&](const std::string& more, const std::string& host = "127.0.0.1") {
        std::string text = section("Web", f.web, f.a.Port(), more);
        text.replace(text.find("MappedHost=127.0.0.1"), 20, "MappedHost=" + host);
        return text + section("Mail", f.mail, f.m.Port());
    };
    f.Start([&] { return web("ListenAddress=127.0.0.1, ::1\r\n"); });
    const std::string port = std::to_string(f.web);
    Client open(f.web, Loopback::kIPv6);
    ASSERT_TRUE(Reaches(open, "A"));

    WriteBytes(f.file, web("ListenAddress=127.0.0.1,0:0::1\r\n"));
    EXPECT_EQ(f.run().Reload(f.file), "reloaded: 0 started, 0 stopped, 1 changed, 1 unchanged\n");
    EXPECT_TRUE(stillRelays(open)) << "the same endpoints: the mapping went on";

    WriteBytes(f.file, web("ListenAddress=127.0.0.1, ::1\r\n", "::1"));
    EXPECT_EQ(f.run().Reload(f.file),
              "Web: target changed to [::1]:" + std::to_string(f.a.Port()) +
                  "\nreloaded: 0 started, 0 stopped, 1 changed, 1 unchanged\n");

    WriteBytes(f.file, web("ListenAddress=::1\r\n"));
    EXPECT_EQ(f.run().Reload(f.file),
              "Web: stopped (moved to [::1]:" + port +
                  ")\nWeb: started\nreloaded: 1 started, 1 stopped, 0 changed, "
                  "1 unchanged\n");
}

} // namespace

namespace {

// Every enabled mapping of the file is in the total: one refused for a value
// that cannot be read, and one whose port is taken is trying again, not
// started.
TEST(MappingReload, TheTotalCountsEveryMappingAndOnlyRealStarts) {
    Fixture f;
    f.Start();
    Listener taken;
    const uint16_t bad = RefusingPort();
    WriteBytes(f.file, section("Web", f.web, f.a.Port()) + section("Mail", f.mail, f.m.Port()) +
                           section("Bad", bad, f.a.Port(), "AllowFrom=10.0.0.0/33\r\n") +
                           section("Taken", taken.Port(), f.a.Port()));
    const std::string report = f.run().Reload(f.file);
    EXPECT_NE(report.find("Bad: not started: Invalid AllowFrom value"), std::string::npos)
        << report;
    EXPECT_NE(report.find("Taken: not started yet, trying again"), std::string::npos) << report;
    EXPECT_EQ(report.substr(report.find("reloaded:")),
              "reloaded: 0 started, 0 stopped, 0 changed, 2 unchanged, 1 refused, "
              "1 trying again\n");
}

// A change that the watch sees after the same reading was applied at a
// request (the window's, right after its save) is not a second reload; a
// request always is, and so is a new change.
TEST(MappingReload, TheWatchSkipsAReadingThatHasBeenApplied) {
    Fixture f;
    f.Start();
    const std::string mail = section("Mail", f.mail, f.m.Port());
    WriteBytes(f.file, section("Web", f.web, f.b.Port()) + mail);
    const auto now = TNoWindowRun::Clock::now();
    EXPECT_EQ(f.run().Reload(f.file, now),
              "Web: target changed to 127.0.0.1:" + std::to_string(f.b.Port()) +
                  "\nreloaded: 0 started, 0 stopped, 1 changed, 1 unchanged\n");
    EXPECT_EQ(f.run().Reload(f.file, now, false, true), "");
    EXPECT_EQ(f.lines.str().find("reloaded:"), f.lines.str().rfind("reloaded:")) << f.lines.str();
    EXPECT_EQ(f.run().Reload(f.file, now),
              "reloaded: 0 started, 0 stopped, 0 changed, 2 unchanged\n");

    WriteBytes(f.file, section("Web", f.web, f.a.Port()) + mail);
    EXPECT_EQ(f.run().Reload(f.file, now, false, true),
              "Web: target changed to 127.0.0.1:" + std::to_string(f.a.Port()) +
                  "\nreloaded: 0 started, 0 stopped, 1 changed, 1 unchanged\n");
    EXPECT_TRUE(Reaches(f.web, "A"));
}

} // namespace
