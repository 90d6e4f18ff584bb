#include "vcl/StringList.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

size_t entriesIn(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TStringList linesOf(std::initializer_list<const char*> lines) {
    TStringList list;
    for (const char* line : lines)
        list.Add(line);
    return list;
}

TEST(StringList, EveryLineEndsWithCrLf) {
    EXPECT_EQ(TStringList().Text(), "");
    EXPECT_EQ(linesOf({"a", "", "b"}).Text(), "a\r\n\r\nb\r\n");
}

TEST(StringList, SaveReplacesTheWholeFileAndKeepsItsPermissions) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    writeBytes(path, std::string(5000, 'x'));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    linesOf({"[0]", "ItemName=Web"}).SaveToFile(path);
    EXPECT_EQ(readBytes(path), "[0]\r\nItemName=Web\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    TStringList().SaveToFile(path);
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(entriesIn(folder.Path()), 1u) << "no temporary file is left behind";
}

TEST(StringList, SaveThroughASymbolicLinkReplacesTheFileItPointsAt) {
    const TempFolder folder;
    const std::string real = folder.File("real.ini");
    const std::string link = folder.File("link.ini");
    writeBytes(real, "old");
    fs::create_symlink(real, link);

    linesOf({"new"}).SaveToFile(link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readBytes(real), "new\r\n");
}

TEST(StringList, AFailedSaveRaisesWithPathAndReasonAndLeavesNoTrace) {
    const TempFolder folder;
    const std::string missing = folder.File("absent/map.ini");
    try {
        linesOf({"x"}).SaveToFile(missing);
        FAIL() << "a save into a missing folder succeeded";
    } catch (const EFileSaveError& e) {
        EXPECT_NE(e.Message().find(missing), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("No such file or directory"), std::string::npos) << e.Message();
    }

    // A folder in the file's place: the rename fails after the new content
    // has been written, and that content must go again.
    const std::string blocked = folder.File("map.ini");
    fs::create_directory(blocked);
    EXPECT_THROW(linesOf({"x"}).SaveToFile(blocked), EFileSaveError);
    EXPECT_TRUE(fs::is_directory(blocked));
    EXPECT_EQ(entriesIn(folder.Path()), 1u);
}

// In a child process: saves under a file size limit (process-wide, hence the
// child) and exits with 0 when the save raised the system's reason and left
// the old content and the folder as they were.
[[noreturn]] void saveUnderSizeLimit(const TStringList& lines, const std::string& path,
                                     const std::string& oldContent, const fs::path& folder) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
        lines.SaveToFile(path);
    } catch (const EFileSaveError& e) {
        const bool reasoned = e.Message().find("File too large") != std::string::npos;
        const bool whole = readBytes(path) == oldContent;
        std::exit(reasoned && whole && entriesIn(folder) == 1 ? 0 : 1);
    }
    std::exit(2);
}

TEST(StringList, AWriteThatFailsHalfWayLeavesTheOldFileWhole) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    const std::string oldContent = "[0]\r\nItemName=old\r\n\r\n";
    writeBytes(path, oldContent);
    TStringList big;
    for (int i = 0; i < 2000; ++i)
        big.Add("ItemName=" + std::string(60, 'n'));

    EXPECT_EXIT(saveUnderSizeLimit(big, path, oldContent, folder.Path()),
                ::testing::ExitedWithCode(0), "");
}

} // namespace
