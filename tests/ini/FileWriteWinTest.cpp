// The file writing on a Windows file system: attributes and the read-only
// mark. Windows' behaviour is what they check: under Wine the read-only mark
// is a file without write permission, which root may still write, so there
// the first case cannot be shown and says so.

#include "LinesOf.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using namespace testing_support;

TEST(FileWriteWin, AReadOnlyFileIsNotSavedAndSaysWhy) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    WriteBytes(path, "old");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "this system let the test open a read-only file for writing (as Wine "
                        "does when run as root)";
    }
    try {
        linesOf({"new"}).SaveToFile(path);
        ADD_FAILURE() << "a read-only file was saved";
    } catch (const EFileSaveError& e) {
        EXPECT_EQ(e.Message(), "Cannot save file \"" + path + "\". Access is denied.");
    }
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

TEST(FileWriteWin, TheReplacedFileKeepsItsAttributes) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    WriteBytes(path, "old");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    linesOf({"new"}).SaveToFile(path);
    EXPECT_EQ(ReadBytes(path), "new\r\n");
    const DWORD attributes = GetFileAttributesA(path.c_str());
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << std::hex << attributes;
    EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

} // namespace
