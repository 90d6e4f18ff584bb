// The line writer and the file writing as every platform has them. What
// depends on the platform's file system (permissions, owners, limits) is
// tested in FileWritePosixTest.cpp and FileWriteWinTest.cpp.

#include "LinesOf.h"
#include "TempFolder.h"
#include "TestSystem.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace testing_support;

namespace fs = std::filesystem;

TEST(StringList, EveryLineEndsWithCrLf) {
    EXPECT_EQ(TStringList().Text(), "");
    EXPECT_EQ(linesOf({"a", "", "b"}).Text(), "a\r\n\r\nb\r\n");
}

TEST(StringList, SaveReplacesTheWholeFileAndLeavesNothingBesideIt) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    WriteBytes(path, std::string(5000, 'x'));

    linesOf({"[0]", "ItemName=Web"}).SaveToFile(path);
    EXPECT_EQ(ReadBytes(path), "[0]\r\nItemName=Web\r\n");
    TStringList().SaveToFile(path);
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(EntriesIn(folder.Path()), 1u) << "no temporary file is left behind";

    const std::string fresh = folder.File("new.ini");
    linesOf({"x"}).SaveToFile(fresh);
    EXPECT_EQ(ReadBytes(fresh), "x\r\n");
    EXPECT_EQ(EntriesIn(folder.Path()), 2u);
}

// Windows: making a symbolic link takes a privilege that a user may lack, and
// the run time of the mingw-w64 build makes none at all.
TEST(StringList, SaveThroughASymbolicLinkReplacesTheFileItPointsAt) {
    const TempFolder folder;
    const std::string real = folder.File("real.ini");
    const std::string link = folder.File("link.ini");
    WriteBytes(real, "old");
    std::error_code error;
    fs::create_symlink(real, link, error);
    if (error)
        GTEST_SKIP() << "no symbolic link here: " << error.message();

    linesOf({"new"}).SaveToFile(link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(real), "new\r\n");
}

TEST(StringList, AFailedSaveRaisesWithPathAndReasonAndLeavesNoTrace) {
    const TempFolder folder;
    const std::string missing = folder.File("absent/map.ini");
    try {
        linesOf({"x"}).SaveToFile(missing);
        FAIL() << "a save into a missing folder succeeded";
    } catch (const EFileSaveError& e) {
        const std::string start = "Cannot save file \"" + missing + "\". ";
        EXPECT_EQ(e.Message().substr(0, start.size()), start);
        EXPECT_GT(e.Message().size(), start.size()) << "no reason: " << e.Message();
    }

    // A folder in the file's place: the replacement fails after the new
    // content has been written, and that content must go again.
    const std::string blocked = folder.File("map.ini");
    fs::create_directory(blocked);
    EXPECT_THROW(linesOf({"x"}).SaveToFile(blocked), EFileSaveError);
    EXPECT_TRUE(fs::is_directory(blocked));
    EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

TEST(StringList, SaveThroughOneHardLinkReachesEveryName) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    const std::string other = folder.File("shared.ini");
    WriteBytes(path, std::string(5000, 'o'));
    fs::create_hard_link(path, other);

    linesOf({"new"}).SaveToFile(path);
    EXPECT_EQ(ReadBytes(other), "new\r\n");
    EXPECT_EQ(EntriesIn(folder.Path()), 2u);
}

TEST(StringList, ASaveRemovesTheNewFilesOfKilledSavesOnly) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    WriteBytes(path, "old");
    const std::string gone = std::to_string(GoneProcessId());
    ASSERT_NE(gone, "0");
    const struct {
        std::string name;
        bool removed;
    } entries[] = {
        {"map.ini." + gone + "-0.tmp", true},
        {"map.ini." + gone + "-17.tmp", true},
        {"map.ini." + std::to_string(ThisProcessId()) + "-900.tmp", false}, // may be saving now
        {"other.ini." + gone + "-0.tmp", false},
        {"map.ini." + gone + ".tmp", false},
        {"map.ini." + gone + "-x.tmp", false},
        {"map.ini." + gone + "-0.tmp.bak", false},
        {"map.ini.bak", false},
    };
    for (const auto& entry : entries)
        WriteBytes(folder.File(entry.name), "left");

    linesOf({"new"}).SaveToFile(path);
    EXPECT_EQ(ReadBytes(path), "new\r\n");
    for (const auto& entry : entries)
        EXPECT_EQ(fs::exists(folder.File(entry.name)), !entry.removed) << entry.name;
}

} // namespace
