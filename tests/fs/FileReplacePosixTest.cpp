// The file writing on a POSIX file system: permission bits, owners, hard
// links written in place, a live saver's new file, a write that fails half
// way.

#include "LinesText.h"
#include "TempFolder.h"
#include "fs/FileReplace.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace testing_support;

namespace fs = std::filesystem;

TEST(FileReplacePosix, SaveKeepsThePermissionBitsAndTheSystemsReason) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    WriteBytes(path, std::string(5000, 'x'));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ReplaceFileContent(path, linesText({"[0]", "ItemName=Web"}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string missing = folder.File("absent/map.ini");
    try {
        ReplaceFileContent(missing, linesText({"x"}));
        FAIL() << "a save into a missing folder succeeded";
    } catch (const EFileSaveError& e) {
        EXPECT_EQ(e.Message(), "Cannot save file \"" + missing + "\". No such file or directory");
    }
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(FileReplacePosix, AFileWithSeveralHardLinksIsWrittenInPlace) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    const std::string other = folder.File("shared.ini");
    WriteBytes(path, std::string(5000, 'o'));
    fs::create_hard_link(path, other);
    const ino_t inode = statOf(path).st_ino;

    ReplaceFileContent(path, linesText({"new"}));
    EXPECT_EQ(ReadBytes(other), "new\r\n");
    EXPECT_EQ(statOf(path).st_ino, inode) << "the file itself was written";
    EXPECT_EQ(statOf(path).st_nlink, 2u);
    EXPECT_EQ(EntriesIn(folder.Path()), 2u);
}

// The user without privileges: nobody when the tests run as root, otherwise
// the user that runs them.
struct User {
    uid_t uid;
    gid_t gid;
};

User unprivilegedUser() {
    return geteuid() == 0 ? User{65534, 65534} : User{geteuid(), getegid()};
}

// Saves the lines in a child process that runs as the user. Gives what the
// save raised, the empty text when it succeeded, and nothing when the child
// could not become the user.
std::optional<std::string> saveAs(const User& user, const std::string& bytes,
                                  const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string report = "ok";
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
             setresuid(user.uid, user.uid, user.uid) != 0)) {
            report = "";
        } else {
            try {
                ReplaceFileContent(path, bytes);
            } catch (const EFileSaveError& e) {
                report = "failed: " + e.Message();
            }
        }
        _exit(write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size())
                  ? 0
                  : 1);
    }
    close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    if (report.empty())
        return std::nullopt;
    return report == "ok" ? "" : report;
}

// What an unprivileged user's save does to a file that it may or may not
// write, in a folder that it may or may not write, owned by itself or by
// another user: it fails where a write in place would, and otherwise the file
// keeps its owner and permissions.
TEST(FileReplacePosix, AnUnprivilegedSaveKeepsTheFileAsAWriteInPlaceWould) {
    const User user = unprivilegedUser();
    const struct Case {
        const char* what;
        mode_t folderMode;
        bool fileOfRoot; // else the user's own
        mode_t fileMode;
        bool saves;
    } cases[] = {
        {"a read-only file in a writable folder", 0755, false, 0444, false},
        {"a writable file in a read-only folder", 0555, false, 0640, true},
        {"a read-only file in a read-only folder", 0555, false, 0400, false},
        {"another user's writable file", 0755, true, 0666, true},
        {"the user's own file", 0755, false, 0604, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fileOfRoot && geteuid() != 0) {
            std::printf("skipped: %s (needs root to make another user's file)\n", c.what);
            continue;
        }
        const TempFolder folder;
        const std::string path = folder.File("map.ini");
        WriteBytes(path, "old");
        const User owner = c.fileOfRoot ? User{0, 0} : user;
        ASSERT_EQ(chown(folder.Path().c_str(), user.uid, user.gid), 0);
        ASSERT_EQ(chown(path.c_str(), owner.uid, owner.gid), 0);
        ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
        ASSERT_EQ(chmod(folder.Path().c_str(), c.folderMode), 0);
        const ino_t inode = statOf(path).st_ino;

        const std::optional<std::string> failure = saveAs(user, linesText({"new"}), path);
        chmod(folder.Path().c_str(), 0700); // so that the folder can go again
        if (!failure)
            GTEST_SKIP() << "the tests cannot run a process as user " << user.uid;
        if (c.saves) {
            EXPECT_EQ(*failure, "");
            EXPECT_EQ(ReadBytes(path), "new\r\n");
        } else {
            EXPECT_NE(failure->find(path), std::string::npos) << *failure;
            EXPECT_NE(failure->find("Permission denied"), std::string::npos) << *failure;
            EXPECT_EQ(ReadBytes(path), "old");
        }
        const struct stat after = statOf(path);
        EXPECT_EQ(after.st_uid, owner.uid);
        EXPECT_EQ(after.st_gid, owner.gid);
        EXPECT_EQ(after.st_mode & 07777, c.fileMode);
        if (c.folderMode == 0555 || c.fileOfRoot) {
            EXPECT_EQ(after.st_ino, inode) << "the file itself was written";
        }
        EXPECT_EQ(EntriesIn(folder.Path()), 1u);
    }
}

TEST(FileReplacePosix, ASaveByRootKeepsTheOwnerAndGroupOfAnotherUsersFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can save a file that another user owns";
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    WriteBytes(path, "old");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    ReplaceFileContent(path, linesText({"new"}));
    EXPECT_EQ(ReadBytes(path), "new\r\n");
    const struct stat after = statOf(path);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

TEST(FileReplacePosix, ASaveKeepsTheNewFileOfASaverThatLives) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    const std::string ofInit = folder.File("map.ini.1-0.tmp"); // process 1 lives
    WriteBytes(path, "old");
    WriteBytes(ofInit, "left");
    ReplaceFileContent(path, linesText({"new"}));
    EXPECT_EQ(ReadBytes(path), "new\r\n");
    EXPECT_TRUE(fs::exists(ofInit));
}

// In a child process: saves under a file size limit (process-wide, hence the
// child) and exits with 0 when the save raised the system's reason and left
// the old content and the folder as they were.
[[noreturn]] void saveUnderSizeLimit(const std::string& bytes, const std::string& path,
                                     const std::string& oldContent, const fs::path& folder) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
        ReplaceFileContent(path, bytes);
    } catch (const EFileSaveError& e) {
        const bool reasoned = e.Message().find("File too large") != std::string::npos;
        const bool whole = ReadBytes(path) == oldContent;
        std::exit(reasoned && whole && EntriesIn(folder) == 1 ? 0 : 1);
    }
    std::exit(2);
}

TEST(FileReplacePosix, AWriteThatFailsHalfWayLeavesTheOldFileWhole) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    const std::string oldContent = "[0]\r\nItemName=old\r\n\r\n";
    WriteBytes(path, oldContent);
    std::string big;
    for (int i = 0; i < 2000; ++i)
        big += "ItemName=" + std::string(60, 'n') + "\r\n";

    EXPECT_EXIT(saveUnderSizeLimit(big, path, oldContent, folder.Path()),
                ::testing::ExitedWithCode(0), "");
}

} // namespace
