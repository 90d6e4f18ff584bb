// The line writer and the file writing as every platform has them. What
// depends on the platform's file system (permissions, owners, limits) is
// tested with the file replacement (tests/fs).

#include "LinesOf.h"
#include "TempFolder.h"
#include "TestSystem.h"
#include "ini/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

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

// A folder whose name holds letters that the system's 8-bit code page lacks
// (on Windows, where the program's paths are UTF-8 and go to the system's
// wide-character calls): the file is read, created, replaced and cleaned up
// there like anywhere else, and a failure names the folder.
class StringListInFolder : public ::testing::TestWithParam<size_t> {
  protected:
    const char* FolderName() const { return kForeignFolderNames[GetParam()]; }
};

TEST_P(StringListInFolder, ReadsSavesAndReplacesTheFileByteForByte) {
    const TempFolder folder(FolderName());
    const std::string path = folder.File("map.ini");
    const std::string gone = std::to_string(GoneProcessId());
    ASSERT_NE(gone, "0");

    linesOf({"[0]", "ItemName=Web", "Enabled=1"}).SaveToFile(path);
    EXPECT_EQ(ReadBytes(path), "[0]\r\nItemName=Web\r\nEnabled=1\r\n");
    const TIniFile ini(path);
    ASSERT_EQ(ini.SectionCount(), 1);
    EXPECT_EQ(ini.ReadString(0, "ItemName", ""), "Web");
    EXPECT_TRUE(ini.ReadBool(0, "Enabled", false));

    const std::string stale = folder.File("map.ini." + gone + "-0.tmp");
    WriteBytes(stale, "left");
    linesOf({"[0]", "ItemName=Caf\xE9"}).SaveToFile(path); // a byte of the code page, as it is
    EXPECT_EQ(ReadBytes(path), "[0]\r\nItemName=Caf\xE9\r\n");
    EXPECT_EQ(EntriesIn(folder.Path()), 1u) << "the killed save's file is gone, no new one left";
}

TEST_P(StringListInFolder, AFailedSaveNamesTheFolder) {
    const TempFolder folder(FolderName());
    const std::string missing = folder.File("absent/map.ini");
    try {
        linesOf({"x"}).SaveToFile(missing);
        FAIL() << "a save into a missing folder succeeded";
    } catch (const EFileSaveError& e) {
        // Windows shows the path in the system's code page, which may lack
        // the folder's letters; the rest of the path is there all the same.
        const std::string end = "absent/map.ini\". ";
        EXPECT_EQ(e.Message().rfind("Cannot save file \"", 0), 0u) << e.Message();
        EXPECT_NE(e.Message().find(end), std::string::npos) << e.Message();
        if (!kWindows) {
            EXPECT_NE(e.Message().find(missing), std::string::npos) << e.Message();
        }
    }
    EXPECT_EQ(EntriesIn(folder.Path()), 0u);
}

// by their place in the list: CTest's names stay ASCII
INSTANTIATE_TEST_SUITE_P(ForeignLetters, StringListInFolder,
                         ::testing::Range<size_t>(0, std::size(kForeignFolderNames)));

} // namespace
