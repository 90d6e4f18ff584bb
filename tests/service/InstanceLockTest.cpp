// The lock that keeps one program per mapping file, within this process:
// which paths name one lock, what a holder writes and a second one reads,
// and that a lock that has gone can be taken at once; how a program without
// its window takes the file from a window that hands it over. Across processes, and
// with the real program, in InstanceLockPosixTest.cpp and tests/app.

#include "service/InstanceLock.h"

#include "TempFolder.h"
#include "TestSystem.h"
#include "service/ServiceChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

TEST(InstanceKey, IsOneForEveryNameOfOneFileAndAnotherForAnotherFile) {
    const TempFolder folder("Łukasz");
    const std::string file = folder.File("kestrana.ini");
    const std::string key = InstanceKey(FullMappingPath(file));
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    const std::string parent = ProgramText(folder.Path().parent_path());
    const std::string sameFile[] = {
        parent + "/Łukasz/./kestrana.ini",
        parent + "/Łukasz/../Łukasz/kestrana.ini",
    };
    for (const std::string& name : sameFile)
        EXPECT_EQ(InstanceKey(FullMappingPath(name)), key) << name;
    EXPECT_NE(InstanceKey(FullMappingPath(folder.File("other.ini"))), key);
    // the system's paths ignore case on Windows only
    const std::string otherCase = folder.File("KESTRANA.INI");
    EXPECT_EQ(InstanceKey(FullMappingPath(otherCase)) == key, kWindows) << otherCase;
}

TEST(InstanceKey, IsTheFnv1aHashInHexadecimal) {
    EXPECT_EQ(InstanceKey(""), "cbf29ce484222325");
    EXPECT_EQ(InstanceKey("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(InstanceKey("foobar"), "85944171f73967e8");
}

TEST(HolderRecord, IsReadBackWholeOrNotAtAll) {
    EXPECT_EQ(HolderRecord({1234, TRunMode::Window}), "1234 window\n");
    EXPECT_EQ(HolderRecord({99, TRunMode::NoWindow}), "99 no-window\n");
    const struct {
        const char* record;
        unsigned long pid; // 0: not read
        TRunMode mode;
    } cases[] = {
        {"1234 window\n", 1234, TRunMode::Window},
        {"4294967295 no-window\n", 4294967295ul, TRunMode::NoWindow},
        {"1234 window", 0, {}}, // written in part
        {"1234 no-win", 0, {}},
        {"1234 ", 0, {}},
        {"12", 0, {}},
        {"", 0, {}},
        {"1234 service\n", 0, {}},
        {"0 window\n", 0, {}},
        {"-1 window\n", 0, {}},
        {" window\n", 0, {}},
        {"12345678901 window\n", 0, {}},
    };
    for (const auto& c : cases) {
        const std::optional<TLockHolder> holder = ReadHolderRecord(c.record);
        ASSERT_EQ(holder.has_value(), c.pid != 0) << c.record;
        if (holder) {
            EXPECT_EQ(holder->Pid, c.pid) << c.record;
            EXPECT_EQ(holder->Mode, c.mode) << c.record;
        }
    }
}

TEST(AlreadyRunning, TheLineNamesTheHolderAndItsMode) {
    EXPECT_EQ(AlreadyRunningText(), "Kestrana is already running with this mapping file.");
    EXPECT_EQ(AlreadyRunningLine(TLockHolder{1234, TRunMode::NoWindow}),
              "Kestrana is already running with this mapping file (process 1234, without its "
              "window).");
    EXPECT_EQ(AlreadyRunningLine(TLockHolder{77, TRunMode::Window}),
              "Kestrana is already running with this mapping file (process 77, the window).");
    EXPECT_EQ(AlreadyRunningLine(std::nullopt), AlreadyRunningText());
}

// Two locks of one process conflict as two processes' do (flock on two open
// files; on Windows the mutex, which its thread could take twice, and the
// process's own note of what it holds).
TEST(InstanceLock, ASecondLockOnTheFileFailsAndNamesTheFirstUntilItGoes) {
    const TempFolder folder;
    const std::string file = folder.File("kestrana.ini");
    for (const TRunMode mode : {TRunMode::Window, TRunMode::NoWindow}) {
        auto first = std::make_optional<TInstanceLock>(file, mode);
        ASSERT_TRUE(first->TryTake());
        EXPECT_TRUE(first->Held());
        EXPECT_TRUE(first->TryTake()) << "taken again by its holder";

        TInstanceLock second(folder.File("./kestrana.ini"), TRunMode::NoWindow);
        EXPECT_FALSE(second.TryTake());
        EXPECT_FALSE(second.Held());
        const std::optional<TLockHolder> holder = second.Holder();
        ASSERT_TRUE(holder.has_value());
        EXPECT_EQ(holder->Pid, ThisProcessId());
        EXPECT_EQ(holder->Mode, mode);
        std::ostringstream lines;
        EXPECT_FALSE(TakeLockWithoutWindow(second, lines));
        EXPECT_EQ(lines.str(), AlreadyRunningLine(holder) + "\n");

        first.reset();
        EXPECT_TRUE(second.TryTake()) << "taken over as soon as the first has gone";
        EXPECT_EQ(TInstanceLock(file, mode).TryTake(), false);
    }
}

TEST(InstanceLock, ALockLetGoOfIsTheNextOnesAndCanBeTakenAgain) {
    const TempFolder folder;
    const std::string file = folder.File("kestrana.ini");
    TInstanceLock first(file, TRunMode::Window);
    ASSERT_TRUE(first.TryTake());
    first.Release();
    EXPECT_FALSE(first.Held());
    {
        TInstanceLock second(file, TRunMode::NoWindow);
        EXPECT_TRUE(second.TryTake());
        EXPECT_FALSE(first.TryTake());
        const std::optional<TLockHolder> holder = first.Holder();
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->Mode, TRunMode::NoWindow);
    }
    EXPECT_TRUE(first.TryTake());
    TInstanceLock third(file, TRunMode::NoWindow);
    EXPECT_FALSE(third.TryTake());
    const std::optional<TLockHolder> holder = third.Holder();
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->Mode, TRunMode::Window);
}

// The window serves the channel here, on the thread that holds its lock;
// the program without its window asks from a thread of its own.
struct THandOverCase {
    const char* name;
    bool handsOver; // or answers that it is busy, each time it is asked
};

class HandOver : public ::testing::TestWithParam<THandOverCase> {};

TEST_P(HandOver, TakesTheFileFromAWindowThatHandsItOverAndNamesOneThatDoesNot) {
    const TempFolder folder;
    const std::string file = folder.File("kestrana.ini");
    TInstanceLock window(file, TRunMode::Window);
    ASSERT_TRUE(window.TryTake());
    TServiceChannel channel(window.Key(), [] {});
    std::ostringstream lines;
    std::future<bool> taken = std::async(std::launch::async, [&] {
        TInstanceLock service(file, TRunMode::NoWindow);
        return TakeLockWithoutWindow(service, lines) && service.Held();
    });
    std::vector<std::string> asked;
    while (taken.wait_for(10ms) != std::future_status::ready) {
        for (const std::unique_ptr<TChannelRequest>& request : channel.Take()) {
            asked.push_back(request->Text());
            if (GetParam().handsOver)
                window.Release();
            request->Answer(GetParam().handsOver ? kHandedOver : "busy\n");
        }
    }
    EXPECT_EQ(taken.get(), GetParam().handsOver);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "handover " + std::to_string(ThisProcessId()));
    if (GetParam().handsOver) {
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(lines.str(), "");
    } else {
        EXPECT_TRUE(window.Held());
        EXPECT_EQ(lines.str(),
                  AlreadyRunningLine(TLockHolder{ThisProcessId(), TRunMode::Window}) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, HandOver,
                         ::testing::Values(THandOverCase{"HandsOver", true},
                                           THandOverCase{"IsBusy", false}),
                         [](const ::testing::TestParamInfo<THandOverCase>& handOverCase) {
                             return std::string(handOverCase.param.name);
                         });

TEST(InstanceLock, LocksOnTwoFilesAreHeldSideBySide) {
    const TempFolder folder;
    TInstanceLock one(folder.File("one.ini"), TRunMode::Window);
    TInstanceLock two(folder.File("two.ini"), TRunMode::Window);
    EXPECT_TRUE(one.TryTake());
    EXPECT_TRUE(two.TryTake());
    std::ostringstream lines;
    TInstanceLock three(folder.File("three.ini"), TRunMode::NoWindow);
    EXPECT_TRUE(TakeLockWithoutWindow(three, lines));
    EXPECT_EQ(lines.str(), "");
}

} // namespace
