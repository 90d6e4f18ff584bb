// The mapping file under a crash: a process that saves in a loop is killed
// with SIGKILL at random moments, again and again. Afterwards the file is
// always one whole version: the one before the kill or the one being saved,
// and the next save removes whatever the killed one left beside it.

#include "Budget.h"
#include "Peers.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

namespace reliability {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

// What a killed save left beside the file.
std::vector<fs::path> leftovers(const fs::path& folder, const fs::path& file) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path() != file)
            found.push_back(entry.path());
    return found;
}

TEST(CrashSave, KilledSavesLeaveAWholeFileAndTheNextSaveRemovesTheirLeftovers) {
    testing_support::TempFolder folder;
    const fs::path file = folder.Path() / "kestrana.ini";
    WriteBytes(file, MappingFileBytes(0));
    long current = 0;

    std::mt19937 random(20261211);
    // Up to a few saves' time after the saver's first save.
    std::uniform_int_distribution<int> delayUs(0, 20000);
    const int runs = TheBudget().crashKills;
    int midSave = 0, newer = 0;
    std::vector<fs::path> left;
    for (int run = 0; run < runs; ++run) {
        ChildProcess saver({kSaverArgument, file.string(), std::to_string(current + 1)});
        ASSERT_TRUE(saver.Started());
        ASSERT_TRUE(saver.WaitForByte(60s)) << "run " << run << ": the saver never saved";
        for (const fs::path& path : left)
            ASSERT_FALSE(fs::exists(path)) << "run " << run << ": a save kept " << path;
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        saver.Kill();
        ASSERT_EQ(saver.Wait(), 128 + SIGKILL) << "run " << run;
        const long saved = current + static_cast<long>(saver.DrainBytes());

        // The save under way when the kill came may or may not have landed.
        const std::string bytes = ReadBytes(file);
        long found = -1;
        for (long candidate : {saved, saved + 1})
            if (bytes == MappingFileBytes(candidate))
                found = candidate;
        ASSERT_NE(found, -1) << "run " << run << ": the file (" << bytes.size()
                             << " bytes) is neither version " << saved << " nor " << saved + 1;
        newer += found == saved + 1;
        current = found;
        // A temporary file beside it means that the kill came in the middle of a save.
        left = leftovers(folder.Path(), file);
        midSave += !left.empty();
    }
    TheFigures().crashKills += runs;
    TheFigures().crashKillsMidSave += midSave;
    std::printf("%d killed saves: %d during a save, %d right after a save's rename; last "
                "version %ld\n",
                runs, midSave, newer, current);
    EXPECT_GT(midSave, 0) << "no kill came during a save: the moments do not cover a save";
}

} // namespace
} // namespace reliability
