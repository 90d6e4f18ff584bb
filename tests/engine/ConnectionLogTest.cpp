/*
 * Tests that a TCP mapping hands its connection log one record per connection, and how
 * TConnectionLog writes those records. The Records sink keeps what the relays hand over so tests
 * can read it, Signal lets a target's handler tell the test it got the client's bytes, and
 * ClosedOutput is an output whose every write fails. The tests check each way a connection can end
 * against its record, the tab-separated line and how names are cleaned, the header going only into
 * an empty file, a failing log being said once while relays go on, and a stop that does not wait
 * for a stuck name lookup.
 */
#include "engine/ConnectionLog.h"
#include "FakeLookup.h"
#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestSystem.h"
#include "engine/AllowList.h"
#include "engine/IdMappedPortTCP.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <regex>
#include <sstream>

namespace {

using namespace testing_support;

// Keeps the records that the relays hand over.
class Records : public TConnectionSink {
  public:
    // Relay threads call this while the test may be reading, so every access to the vector goes
    // through m_lock.
    void Add(TConnectionRecord record) override {
        std::lock_guard lock(m_lock);
        m_records.push_back(std::move(record));
    }
    // The records, once there are count of them (fewer after the deadline).
    std::vector<TConnectionRecord> Wait(size_t count) {
        // WaitFor polls until the predicate holds or its deadline passes; either way the records
        // so far are returned, so callers check the size themselves.
        WaitFor([&] {
            std::lock_guard lock(m_lock);
            return m_records.size() >= count;
        });
        // Returns a copy taken under the lock, so the caller can look at it while relays may still
        // add.
        std::lock_guard lock(m_lock);
        return m_records;
    }

  private:
    std::mutex m_lock;
    std::vector<TConnectionRecord> m_records;
};

// A flag that one thread raises and another waits for.
class Signal {
  public:
    void Raise() {
        std::lock_guard lock(m_lock);
        m_raised = true;
        m_changed.notify_all();
    }
    bool Wait() {
        std::unique_lock lock(m_lock);
        // The predicate form also catches a Raise that came before the wait. It returns false if
        // nothing is raised within 10 s.
        return m_changed.wait_for(lock, 10s, [&] { return m_raised; });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_raised = false;
};

// An output whose every write fails, as a closed standard output's.
class ClosedOutput : public log_output::Output {
  public:
    bool RegularFile() const override { return false; }
    uint64_t Size() const override { return 0; }
    // Writes nothing and cannot cut back, so every batch fails, as it does for a closed standard
    // output.
    size_t Write(std::string_view) override { return 0; }
    bool CutBack(uint64_t) override { return false; }
    void Cancel() override {}
};

// Gives the suffix that Target ends with, e.g. port(8080) is ":8080".
std::string port(uint16_t number) {
    return ":" + std::to_string(number);
}

// One connection of each way to end, and its one record against the bytes
// that each side sent.
TEST(ConnectionLog, ARecordPerConnectionWithItsBytesAndItsEnd) {
    enum Way {
        ClientCloses,
        TargetCloses,
        ClientResets,
        TargetResets,
        Refused,
        NoName,
        Stop,
        Barred
    };
    // toTarget and toClient are the bytes each side sent: ClientCloses sends "hello" and gets its
    // echo (5, 5), TargetCloses gets "answer" (0, 6), and the resets send "abc" with nothing back
    // (3, 0).
    const struct {
        Way way;
        uint64_t toTarget, toClient;
        TConnectionEnd end;
    } cases[] = {
        {ClientCloses, 5, 5, TConnectionEnd::ClientClosed},
        {TargetCloses, 0, 6, TConnectionEnd::TargetClosed},
        {ClientResets, 3, 0, TConnectionEnd::ClientReset},
        {TargetResets, 3, 0, TConnectionEnd::TargetReset},
        {Refused, 0, 0, TConnectionEnd::TargetRefused},
        {NoName, 0, 0, TConnectionEnd::LookupFailed},
        {Stop, 4, 4, TConnectionEnd::Stopped},
        {Barred, 0, 0, TConnectionEnd::NotAllowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ConnectionEndText(c.end));
        FakeLookup lookup({{"target.test", "127.0.0.1"}});
        // The client resets only after this is raised, so that its reset cannot overtake its three
        // bytes and leave ClientToTarget at 0.
        Signal received; // the target has the client's three bytes
        Target target([&c, &received](Fd fd) {
            if (c.way == TargetCloses) {
                SendAllFd(fd, "answer");
            } else if (c.way == ClientResets || c.way == TargetResets) {
                ReadExactlyFd(fd, 3);
                received.Raise();
                if (c.way == TargetResets)
                    ResetOnClose(fd);
                else
                    ReadToEndFd(fd);
            } else {
                Target::EchoHandler(fd);
            }
        });
        // The Refused case maps to this port, and its record must end as TargetRefused with no
        // target.
        const uint16_t refusing = RefusingPort();
        auto records = std::make_shared<Records>();
        TIdMappedPortTCP server;
        server.SetMappingName("web");
        server.SetConnectionLog(records);
        // FakeLookup knows only "target.test", so NoName's lookup fails and its record ends as
        // LookupFailed.
        server.SetMappedHost(c.way == NoName ? "nowhere.test" : "target.test");
        server.SetMappedPort(c.way == Refused ? refusing : target.Port());
        if (c.way == Barred)
            server.SetAllowFrom(*AllowList::Parse("127.0.0.2"));
        server.SetActive(true);
        // Taken before the connect, so Began must fall between before and after, with 1 s of slack
        // below.
        const auto before = std::chrono::system_clock::now();
        const uint32_t from = c.way == Barred ? 0x7F000003 : 0x7F000001;
        Client client(from, 0x7F000001, static_cast<uint16_t>(server.BoundPort()));
        ASSERT_TRUE(client.Connected());
        bool ended = false;
        switch (c.way) {
        case ClientCloses:
            ASSERT_TRUE(client.Send("hello"));
            EXPECT_EQ(client.ReadExactly(5), "hello");
            client.ShutdownSending();
            EXPECT_EQ(client.ReadToEnd(ended), "");
            break;
        case TargetCloses:
            EXPECT_EQ(client.ReadToEnd(ended), "answer");
            client.ShutdownSending(); // the relay ends with both streams
            break;
        case ClientResets:
            ASSERT_TRUE(client.Send("abc"));
            ASSERT_TRUE(received.Wait());
            client.Reset();
            break;
        case TargetResets:
            ASSERT_TRUE(client.Send("abc"));
            EXPECT_TRUE(client.WaitForEnd());
            break;
        case Stop:
            ASSERT_TRUE(client.Send("ping"));
            EXPECT_EQ(client.ReadExactly(4), "ping");
            // Stopping the server while the connection is open, after 4 bytes each way, must give
            // Stopped with those counts.
            server.SetActive(false);
            break;
        default:
            EXPECT_EQ(client.ReadToEnd(ended), "");
        }
        // One connection must give exactly one record, so the size is asserted and not just waited
        // for.
        const auto seen = records->Wait(1);
        const auto after = std::chrono::system_clock::now();
        ASSERT_EQ(seen.size(), 1u);
        const TConnectionRecord& record = seen.front();
        // Wine passes a linger-0 close on as an end of stream, not as a reset:
        // there the side is right and its end is a close. Linux and Windows
        // report the reset.
        TConnectionEnd end = c.end;
        if (RunningUnderWine() && c.way == ClientResets)
            end = TConnectionEnd::ClientClosed;
        if (RunningUnderWine() && c.way == TargetResets)
            end = TConnectionEnd::TargetClosed;
        EXPECT_EQ(ConnectionEndText(record.End), std::string(ConnectionEndText(end)));
        EXPECT_EQ(record.Mapping, "web");
        EXPECT_EQ(record.Client.rfind(c.way == Barred ? "127.0.0.3:" : "127.0.0.1:", 0), 0u)
            << record.Client;
        // Only connections that reached the target name it; the others leave Target empty.
        const bool connected = c.way != Refused && c.way != NoName && c.way != Barred;
        EXPECT_EQ(record.Target, connected ? "127.0.0.1" + port(target.Port()) : "");
        EXPECT_EQ(record.ClientToTarget, c.toTarget);
        EXPECT_EQ(record.TargetToClient, c.toClient);
        EXPECT_GE(record.Began, before - 1s);
        EXPECT_LE(record.Began, after);
        // Duration cannot be negative and cannot exceed the measured span by more than the 1 s of
        // slack.
        EXPECT_GE(record.Duration, std::chrono::steady_clock::duration::zero());
        EXPECT_LE(record.Duration, after - before + 1s);
    }
}

// Every control character of a mapping's name is a space in the log: it
// would shift the columns, break the line or move a terminal's cursor.
TEST(ConnectionLog, ALineOfTabSeparatedFieldsAfterTheHeader) {
    // Eight columns, tab-separated, ending in a newline, the same count of fields as each line.
    EXPECT_EQ(ConnectionLogHeader(),
              "began\tmapping\tclient\ttarget\tclient_to_target\ttarget_to_client\tseconds\tend\n");
    // Each control character becomes one space, so "\r\n" gives two; the C1 controls U+0085 and
    // U+009B, written in UTF-8, count too, while é and the non-breaking space U+00A0 stay as they
    // are.
    const struct {
        std::string name, written;
    } names[] = {
        {"web\tfront", "web front"},
        {"a\r\nb", "a  b"},
        {std::string("nul\0end", 7), "nul end"},
        {"\x1b[2Jclear", " [2Jclear"},
        {"bell\a\x01\x1f", "bell   "},
        {"del\x7f", "del "},
        {"next\xc2\x85line", "next line"},
        {"csi\xc2\x9b"
         "2J",
         "csi 2J"},
        {"caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp"},
    };
    for (const auto& name : names) {
        TConnectionRecord record;
        record.Began = std::chrono::system_clock::now();
        // Written as seconds with three decimals: 61234 ms is "61.234".
        record.Duration = 61234ms;
        record.Mapping = name.name;
        record.Client = "127.0.0.1:50000";
        record.ClientToTarget = 10;
        // 4294967296 × 3 = 12884901888, past 32 bits, so the count must be written as a 64-bit
        // number.
        record.TargetToClient = 4294967296ull * 3;
        // Written as "lookup failed", and the empty Target as "-".
        record.End = TConnectionEnd::LookupFailed;
        const std::string line = ConnectionLogLine(record);
        // The start time varies, so only its form is checked: date, time with milliseconds and a
        // UTC offset; the rest of the line is compared exactly.
        const std::regex time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d\t)");
        EXPECT_TRUE(std::regex_search(line, time)) << line;
        EXPECT_EQ(line.substr(line.find('\t')), "\t" + name.written +
                                                    "\t127.0.0.1:50000\t-\t10\t12884901888\t61."
                                                    "234\tlookup failed\n");
    }
}

// The header goes once into a new file, never into one that has lines.
TEST(ConnectionLog, AppendsToItsFileWithAHeaderWhenTheFileIsNew) {
    TempFolder folder;
    const std::string path = folder.File("connections.log");
    std::ostringstream errors;
    TConnectionRecord record;
    record.Mapping = "a";
    {
        // Its two records reach the file by the time it is destroyed: the next check counts the
        // header and three lines.
        TConnectionLog log(path, errors);
        log.Add(record);
        log.Add(record);
    }
    {
        TConnectionLog log(path, errors);
        log.Add(record);
        log.Flush();
        const std::string bytes = ReadBytes(path);
        EXPECT_EQ(bytes.find(ConnectionLogHeader()), 0u);
        EXPECT_EQ(bytes.find(ConnectionLogHeader(), 1), std::string::npos);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 4);
    }
    // An emptied file counts as new again: a log made on it writes the header without any record.
    WriteBytes(path, "");
    { TConnectionLog log(path, errors); }
    EXPECT_EQ(ReadBytes(path), ConnectionLogHeader());
    EXPECT_EQ(errors.str(), "");
}

// A log whose folder goes away, that is a folder, or whose stream fails (a
// standard output that was closed): said once, and the mapping goes on
// relaying.
TEST(ConnectionLog, ALogThatCannotBeWrittenIsSaidOnceAndTheRelaysGoOn) {
    enum class Fault { FolderGoesAway, FolderAsFile, StreamFails };
    for (const Fault fault : {Fault::FolderGoesAway, Fault::FolderAsFile, Fault::StreamFails}) {
        SCOPED_TRACE(static_cast<int>(fault));
        TempFolder folder;
        const std::filesystem::path inner = folder.Path() / "logs";
        std::filesystem::create_directory(inner);
        // FolderAsFile names the folder itself as the log's file, so it cannot be opened for
        // writing.
        const std::string path = fault == Fault::FolderAsFile
                                     ? ProgramText(inner)
                                     : ProgramText(inner / "connections.log");
        std::ostringstream errors;
        auto log = fault == Fault::StreamFails
                       ? std::make_shared<TConnectionLog>(std::make_unique<ClosedOutput>(), errors)
                       : std::make_shared<TConnectionLog>(path, errors);
        // For FolderGoesAway the file is first written without error; only then is its folder
        // removed.
        log->Flush();
        if (fault == Fault::FolderGoesAway) {
            EXPECT_EQ(errors.str(), "");
            std::filesystem::remove_all(inner);
        }
        Target echo(Target::EchoHandler);
        TIdMappedPortTCP server;
        server.SetConnectionLog(log);
        server.SetMappedHost("127.0.0.1");
        server.SetMappedPort(echo.Port());
        server.SetActive(true);
        // Three connections, each relayed in full, show that the failing log does not stop the
        // mapping.
        for (int i = 0; i < 3; ++i) {
            Client client(static_cast<uint16_t>(server.BoundPort()));
            ASSERT_TRUE(client.Send("ping"));
            EXPECT_EQ(client.ReadExactly(4), "ping");
            client.ShutdownSending();
            EXPECT_TRUE(client.WaitForEnd());
        }
        server.SetActive(false);
        log->Flush();
        const std::string said = errors.str();
        // Three records failed to be written, yet exactly one line is said.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(fault == Fault::StreamFails
                                ? "Could not write the connection log to standard output"
                                : "Could not write the connection log \""),
                  std::string::npos)
            << said;
        // The removed folder must not be made again by the log.
        EXPECT_EQ(std::filesystem::exists(inner), fault != Fault::FolderGoesAway);
    }
}

// A stop or a destruction does not wait for a connection in a name lookup,
// which nothing interrupts: it lets go of it, and the connection's line is
// written then, as stopped, not when (or whether) the lookup returns.
TEST(ConnectionLog, AStopLetsGoOfANameLookupAndWritesItsLine) {
    Target echo(Target::EchoHandler);
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destruction" : "stop");
        FakeLookup lookup({{"slow.test", "127.0.0.1"}});
        // The lookup stays blocked for longer than any wait in this test, so only a stop that lets
        // go of it can end the connection.
        lookup.Hold(20s);
        auto records = std::make_shared<Records>();
        auto server = std::make_unique<TIdMappedPortTCP>();
        server->SetConnectionLog(records);
        server->SetMappingName("slow");
        server->SetMappedHost("slow.test");
        server->SetMappedPort(echo.Port());
        server->SetActive(true);
        // Taken before the connection, so that after Release the thread let go of can be seen to
        // end.
        const int threads = ThreadCount();
        Client client(static_cast<uint16_t>(server->BoundPort()));
        ASSERT_TRUE(WaitFor([&] { return lookup.Count() == 1; }));
        const auto begin = std::chrono::steady_clock::now();
        if (destroyed)
            server.reset();
        else
            server->SetActive(false);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s); // its wait is 5 s
        EXPECT_TRUE(client.WaitForEnd(5s));
        // The lookup has not returned, so the Stopped record was written at the stop, not when the
        // lookup came back.
        EXPECT_EQ(lookup.Finished(), 0);
        auto seen = records->Wait(1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen.front().End, TConnectionEnd::Stopped);
        EXPECT_EQ(seen.front().Mapping, "slow");
        // Never connected, so no target.
        EXPECT_EQ(seen.front().Target, "");
        lookup.Release();
        EXPECT_TRUE(WaitFor([&] { return lookup.Finished() == 1; }));
        EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }));
        // Once released, the thread let go of adds no second record.
        EXPECT_EQ(records->Wait(1).size(), 1u); // none more from the thread let go of
        // Nor does it go on to connect to the target.
        EXPECT_EQ(echo.Accepted(), 0);
    }
}

// Without a log the relay makes no record, and a log added to one server
// sees that server's connections only.
TEST(ConnectionLog, NoRecordWithoutALog) {
    Target echo(Target::EchoHandler);
    auto records = std::make_shared<Records>();
    TIdMappedPortTCP logged, silent;
    for (TIdMappedPortTCP* server : {&logged, &silent}) {
        server->SetMappedHost("127.0.0.1");
        server->SetMappedPort(echo.Port());
    }
    logged.SetConnectionLog(records);
    logged.SetActive(true);
    silent.SetActive(true);
    // Both clients stay open until their servers stop, so each connection ends by the stop; only
    // the logged server's one must show up.
    std::vector<Client> clients; // open until the stop
    for (TIdMappedPortTCP* server : {&silent, &logged}) {
        Client& client = clients.emplace_back(static_cast<uint16_t>(server->BoundPort()));
        ASSERT_TRUE(client.Send("x"));
        EXPECT_EQ(client.ReadExactly(1), "x");
    }
    // The silent server is stopped first, so its connection ends before the logged one's record is
    // awaited, and still adds none.
    silent.SetActive(false);
    logged.SetActive(false);
    const auto seen = records->Wait(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front().End, TConnectionEnd::Stopped);
    EXPECT_EQ(seen.front().Target, "127.0.0.1" + port(echo.Port()));
}

} // namespace
