// The follow of the mapping file in process, with its watch's and its
// channel's threads (so that ThreadSanitizer sees them): a request through
// the channel is answered with the report at once, a change of the file is
// read once it has settled. The real program is tested in tests/app.

#include "service/FileFollow.h"
#include "service/InstanceLock.h"
#include "service/ServiceStatus.h"

#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace testing_support;
using Clock = TFileFollow::Clock;

std::string section(uint16_t port, uint16_t target) {
    return "[0]\r\nItemName=Web\r\nDefaultPort=" + std::to_string(port) +
           "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(target) + "\r\nEnabled=1\r\n";
}

// A run of the file that text(web) writes, its first mapping (Web) on a
// port picked free and listening. Another process may take the port between
// its pick and the bind, since the system hands out ports of one range to
// all: the run then begins again on a new one, a few times at most. No run
// when Web never listens.
struct StartedRun {
    uint16_t web = 0;
    std::unique_ptr<TNoWindowRun> run;
};

StartedRun startWeb(const std::string& file, std::ostringstream& lines, size_t mappings,
                    const std::function<std::string(uint16_t web)>& text) {
    StartedRun started;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        started.run.reset();
        lines.str("");
        started.web = RefusingPort();
        WriteBytes(file, text(started.web));
        started.run = std::make_unique<TNoWindowRun>(lines);
        EXPECT_EQ(started.run->Load(file), mappings);
        started.run->StartDue();
        if (started.run->States().front().Active)
            return started;
    }
    ADD_FAILURE() << "Web does not listen: " << lines.str();
    started.run.reset();
    return started;
}

TEST(FileFollow, ARequestIsAnsweredAtOnceAndAChangeOnceItHasSettled) {
    const TempFolder folder;
    Target a{Target::NamedEchoHandler("A")}, b{Target::NamedEchoHandler("B")};
    const std::string file = folder.File("kestrana.ini");
    std::ostringstream lines;
    const StartedRun started =
        startWeb(file, lines, 1, [&](uint16_t port) { return section(port, a.Port()); });
    ASSERT_TRUE(started.run);
    const uint16_t web = started.web;
    TNoWindowRun& run = *started.run;
    TInstanceLock lock(file, TRunMode::NoWindow);
    ASSERT_TRUE(lock.TryTake());
    std::atomic<int> wakes{0};
    TFileFollow follow(
        run, file, lock.Key(), [&wakes] { ++wakes; }, lines);

    // another program's request, through the lock's holder as kestrana --reload asks
    TInstanceLock asking(file, TRunMode::NoWindow);
    ASSERT_FALSE(asking.TryTake());
    const std::optional<TLockHolder> holder = asking.Holder();
    ASSERT_TRUE(holder);
    std::optional<std::string> answer;
    std::thread asker(
        [&] { answer = AskService(asking.Key(), holder->Pid, TFileFollow::kReloadRequest, 10s); });
    EXPECT_TRUE(WaitFor([&] { return wakes.load() > 0; }));
    follow.Step(Clock::now());
    asker.join();
    EXPECT_EQ(answer, "reloaded: 0 started, 0 stopped, 0 changed, 1 unchanged\n");
    EXPECT_FALSE(AskService(asking.Key(), holder->Pid + 1, TFileFollow::kReloadRequest, 10s))
        << "a program that is not the lock's holder is not asked";

    const int before = wakes.load();
    WriteBytes(file, section(web, b.Port()));
    ASSERT_TRUE(WaitFor([&] { return wakes.load() > before; })) << "the change is seen";
    const auto seen = Clock::now();
    const auto wait = follow.NextWait(std::chrono::milliseconds{-1}, seen);
    EXPECT_GT(wait.count(), 0);
    EXPECT_LE(wait, TFileFollow::kSettleTime);
    follow.Step(seen);
    EXPECT_TRUE(Reaches(web, "A")) << "not read before it has settled";
    follow.Step(seen + 2 * TFileFollow::kSettleTime);
    EXPECT_TRUE(Reaches(web, "B"));
}

// Notepad writes no line end after the last line. Such a file may be one
// that is still being written while it changes, so a request then changes
// nothing; once it has not changed for the settling time it is whole.
TEST(FileFollow, AFileWithoutALastLineEndIsAppliedOnceItHasSettled) {
    const TempFolder folder;
    Target a{Target::NamedEchoHandler("A")}, b{Target::NamedEchoHandler("B")};
    const std::string file = folder.File("kestrana.ini");
    std::ostringstream lines;
    const StartedRun started =
        startWeb(file, lines, 1, [&](uint16_t port) { return section(port, a.Port()); });
    ASSERT_TRUE(started.run);
    const uint16_t web = started.web;
    TInstanceLock lock(file, TRunMode::NoWindow);
    ASSERT_TRUE(lock.TryTake());
    std::atomic<int> wakes{0};
    TFileFollow follow(
        *started.run, file, lock.Key(), [&wakes] { ++wakes; }, lines);
    // a reload request, answered by the follow's step at the time given; the
    // file's changes wake the follow as the request does (Windows tells one
    // write as several changes), so it steps until the request is answered
    const auto reloadAt = [&](Clock::time_point now) {
        std::optional<std::string> answer;
        std::atomic<bool> answered{false};
        std::thread asker([&] {
            answer = AskService(lock.Key(), ThisProcessId(), TFileFollow::kReloadRequest, 10s);
            answered = true;
        });
        EXPECT_TRUE(WaitFor([&] {
            follow.Step(now);
            return answered.load();
        }));
        asker.join();
        return answer.value_or("no answer");
    };

    std::string notepad = section(web, b.Port());
    notepad.resize(notepad.size() - 2);
    const int before = wakes.load();
    WriteBytes(file, notepad);
    ASSERT_TRUE(WaitFor([&] { return wakes.load() > before; })) << "the change is seen";
    const auto seen = Clock::now();
    EXPECT_EQ(reloadAt(seen),
              "not reloaded: \"" + file + "\" cannot be read whole; nothing changed\n");
    EXPECT_TRUE(Reaches(web, "A"));

    follow.Step(Clock::now() + 2 * TFileFollow::kSettleTime);
    EXPECT_TRUE(Reaches(web, "B")) << lines.str();
    EXPECT_EQ(reloadAt(Clock::now()), "reloaded: 0 started, 0 stopped, 0 changed, 1 unchanged\n")
        << "a request after the settling reads the file whole too";
}

// The window's question: each enabled mapping's state in file order, a
// failed start with the message that the start raised, and a value that
// holds a tab (an unreadable ListenAddress, in its endpoint as written)
// breaks no line.
TEST(FileFollow, AStatusRequestIsAnsweredWithEachMappingsStateAndFailure) {
    const TempFolder folder;
    Target a{Target::NamedEchoHandler("A")};
    Listener taken;
    const std::string file = folder.File("kestrana.ini");
    std::ostringstream lines;
    const StartedRun started = startWeb(file, lines, 3, [&](uint16_t port) {
        return section(port, a.Port()) +
               "[1]\r\nItemName=Mail\r\nDefaultPort=" + std::to_string(taken.Port()) +
               "\r\nMappedHost=127.0.0.1\r\nMappedPort=1\r\nEnabled=1\r\n" +
               "[2]\r\nItemName=Off\r\nDefaultPort=1\r\nEnabled=0\r\n" +
               "[3]\r\nItemName=Tab\r\nDefaultPort=1\r\nListenAddress=127.0.0.1\t::1\r\n"
               "MappedHost=127.0.0.1\r\nMappedPort=1\r\nEnabled=1\r\n";
    });
    ASSERT_TRUE(started.run);
    const uint16_t web = started.web;
    TNoWindowRun& run = *started.run;
    TInstanceLock lock(file, TRunMode::NoWindow);
    ASSERT_TRUE(lock.TryTake());
    std::atomic<int> wakes{0};
    TFileFollow follow(
        run, file, lock.Key(), [&wakes] { ++wakes; }, lines);

    std::optional<std::string> answer;
    std::thread asker(
        [&] { answer = AskService(lock.Key(), ThisProcessId(), kStatusRequest, 10s); });
    EXPECT_TRUE(WaitFor([&] { return wakes.load() > 0; }));
    follow.Step(Clock::now());
    asker.join();
    ASSERT_TRUE(answer);
    const std::optional<std::vector<TMappingState>> states = ReadStatusText(*answer);
    ASSERT_TRUE(states) << *answer;
    ASSERT_EQ(states->size(), 3u);
    EXPECT_EQ((*states)[0].Endpoint, "0.0.0.0:" + std::to_string(web));
    EXPECT_EQ((*states)[0].Name, "Web");
    EXPECT_TRUE((*states)[0].Active);
    EXPECT_EQ((*states)[0].Failure, "");
    EXPECT_EQ((*states)[1].Name, "Mail");
    EXPECT_FALSE((*states)[1].Active);
    EXPECT_EQ((*states)[1].Failure, "Could not bind socket. Address and port are already in use.");
    EXPECT_EQ((*states)[2].Endpoint, "127.0.0.1\t::1:1");
    EXPECT_EQ((*states)[2].Name, "Tab");
    EXPECT_FALSE((*states)[2].Active);
    EXPECT_NE((*states)[2].Failure, "");
}

TEST(ServiceStatus, EveryFieldOfAnyTextTravelsWhole) {
    const std::vector<TMappingState> states = {
        {"0.0.0.0:80", "Web\there\\and\r\nthere", true, ""},
        {"10.0.0.1:25", "", false, "Socket Error # 10048\r\nAddress already in use."},
        {"udp 10.0.0.1\t\\x\r\n:53", "Names", false, ""},
    };
    const std::optional<std::vector<TMappingState>> read = ReadStatusText(StatusText(states));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3u);
    for (size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ((*read)[i].Endpoint, states[i].Endpoint);
        EXPECT_EQ((*read)[i].Name, states[i].Name);
        EXPECT_EQ((*read)[i].Active, states[i].Active);
        EXPECT_EQ((*read)[i].Failure, states[i].Failure);
    }
}

TEST(ServiceStatus, ATextThatIsNotAWholeStatusIsNone) {
    const std::string whole = StatusText({{"0.0.0.0:80", "Web", true, ""}});
    for (const std::string& text : {std::string("unknown request \"status\"\n"), std::string(),
                                    whole.substr(0, whole.size() - 1), whole + "more\n",
                                    std::string("mappings 2\n") + whole.substr(11),
                                    std::string("mappings 1\nup\t0.0.0.0:80\tWeb\t\n")}) {
        EXPECT_FALSE(ReadStatusText(text)) << text;
    }
    EXPECT_TRUE(ReadStatusText("mappings 0\n"));
}

} // namespace
