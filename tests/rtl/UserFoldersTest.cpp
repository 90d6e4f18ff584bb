// The user's folders from the system: the home folder of the account
// database, and folders made private from the start.

#include "rtl/UserFolders.h"

#include "TempFolder.h"
#include "TestSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

#ifndef _WIN32
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The umask in force while it lives.
class Umask {
  public:
    explicit Umask(mode_t mask) : m_old(umask(mask)) {}
    ~Umask() { umask(m_old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t m_old;
};

// Whatever HOME says, the account database's entry.
TEST(AccountHome, IsThePasswordDatabasesHomeOfTheUser) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string expected = entry->pw_dir;
    const char* home = std::getenv("HOME");
    const std::string saved = home ? home : "";
    setenv("HOME", "/nowhere", 1);
    EXPECT_EQ(rtl::AccountHome(), expected);
    unsetenv("HOME");
    EXPECT_EQ(rtl::AccountHome(), expected);
    if (home)
        setenv("HOME", saved.c_str(), 1);
}

// A umask of 0 would give a folder made with the usual 0777 every bit: the
// new folders are 0700 all the same, and the one that was there keeps its
// mode.
TEST(MakePrivateFolders, MakesEachMissingFolderWithTheOwnersBitsAlone) {
    const TempFolder folder;
    const fs::path there = folder.Path() / "there";
    fs::create_directory(there);
    fs::permissions(there, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const Umask open(0);
    const fs::path deepest = there / "a" / "b" / "c";
    ASSERT_TRUE(rtl::MakePrivateFolders(deepest.string()));
    EXPECT_EQ(modeOf(there), 0750u);
    for (const fs::path& made : {there / "a", there / "a" / "b", deepest})
        EXPECT_EQ(modeOf(made), 0700u) << made;
    EXPECT_TRUE(rtl::MakePrivateFolders(deepest.string())) << "one that is there";
    EXPECT_TRUE(rtl::MakePrivateFolders(deepest.string() + "/")) << "with a final slash";
}
#endif

TEST(MakePrivateFolders, FailsWhereAFileIsInTheWay) {
    const TempFolder folder;
    const std::string file = folder.File("file");
    std::ofstream(ProgramPath(file)) << "x";
    EXPECT_FALSE(rtl::MakePrivateFolders(file));
    EXPECT_FALSE(rtl::MakePrivateFolders(file + "/below"));
    EXPECT_FALSE(rtl::MakePrivateFolders(""));
    const std::string made = folder.File("new");
    EXPECT_TRUE(rtl::MakePrivateFolders(made));
    EXPECT_TRUE(fs::is_directory(ProgramPath(made)));
}

} // namespace
