// The window's start on a mapping file that another program holds: the box
// that says so, with the text for a window or for a program without its
// window, and no read of the file; without a holder, the window goes on
// holding the lock. (The holders are locks of this process, which conflict
// as another process's do; the real programs are in OneProgramTest.cpp.)

#include "app/LockForWindow.h"
#include "DesktopDriver.h"
#include "TempFolder.h"
#include "TestSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace desktop_testing;
using namespace testing_support;

// Beside a window the new one does not start; beside a program without its
// window it goes on without the lock, to drive that program's mappings.
TEST(LockForWindow, AFileThatAnotherProgramHoldsIsSaidInABox) {
    const struct {
        TRunMode holderMode;
        std::string text;
        TWindowStart start;
        TBoxIcon icon; // the one beside a program without its window only informs
    } cases[] = {
        {TRunMode::Window, "Kestrana is already running with this mapping file.", TWindowStart::End,
         TBoxIcon::Error},
        {TRunMode::NoWindow,
         "Kestrana is running without its window for this file; its mappings run there and "
         "follow your changes.",
         TWindowStart::BesideService, TBoxIcon::Information},
    };
    for (const auto& c : cases) {
        const TempFolder folder;
        const std::string file = folder.File("kestrana.ini");
        TInstanceLock holder(file, c.holderMode);
        ASSERT_TRUE(holder.TryTake());

        ErrorRecorder recorder;
        TInstanceLock lock(file, TRunMode::Window);
        std::ostringstream lines;
        EXPECT_EQ(TakeLockForWindow(Application(), lock, lines), c.start);
        EXPECT_EQ(recorder.Shown(), (std::vector<std::pair<std::string, std::string>>{
                                        {Application().Title(), c.text}}));
        EXPECT_EQ(recorder.Icons(), std::vector<TBoxIcon>{c.icon});
        EXPECT_FALSE(lock.Held());
        EXPECT_EQ(lines.str(), "");
        EXPECT_FALSE(std::filesystem::exists(ProgramPath(file))) << "the file is not written";
    }
}

TEST(LockForWindow, WithoutAHolderTheWindowTakesTheLockAndShowsNothing) {
    const TempFolder folder;
    const std::string file = folder.File("kestrana.ini");
    ErrorRecorder recorder;
    TInstanceLock lock(file, TRunMode::Window);
    std::ostringstream lines;
    EXPECT_EQ(TakeLockForWindow(Application(), lock, lines), TWindowStart::Alone);
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(recorder.Shown().empty());
    EXPECT_EQ(lines.str(), "");
    TInstanceLock second(file, TRunMode::NoWindow);
    EXPECT_FALSE(second.TryTake());
    const std::optional<TLockHolder> holder = second.Holder();
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->Pid, ThisProcessId());
    EXPECT_EQ(holder->Mode, TRunMode::Window);
}

} // namespace
