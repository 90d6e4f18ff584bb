// POSIX only: the user's lock folder, the same whatever the environment and
// refused when not the user's alone; the lock's file in it, and the lock
// between processes: held by a child, then taken over as soon as the child
// has been killed.

#include "service/InstanceLock.h"

#include "TempFolder.h"
#include "rtl/Exception.h"
#include "rtl/RuntimeFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Sets an environment variable (or unsets it, for nullptr) for its lifetime.
class EnvironmentEntry {
  public:
    EnvironmentEntry(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvironmentEntry() {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    EnvironmentEntry(const EnvironmentEntry&) = delete;
    EnvironmentEntry& operator=(const EnvironmentEntry&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A folder of the test's own with the given mode.
std::string folderWithMode(const TempFolder& temp, const std::string& name, mode_t mode) {
    const std::string folder = temp.File(name);
    fs::create_directory(folder);
    chmod(folder.c_str(), mode);
    return folder;
}

// The same folder whatever the environment says: the home folder comes
// from the account database, as a program started by cron or su finds it.
TEST(LockFolder, IsTheSameWhateverTheEnvironment) {
    const TempFolder temp;
    const std::string own = folderWithMode(temp, "own", 0700);
    const std::string folder = rtl::UserLockFolder();
    EXPECT_EQ(fs::path(folder).filename(), "kestrana");
    EXPECT_EQ(fs::path(folder).parent_path().filename(), "state");
    EXPECT_TRUE(rtl::IsPrivateFolder(folder, getuid())) << "made for the user alone";
    const struct {
        const char* what;
        const char* runtime;
        const char* home;
    } cases[] = {
        {"a runtime folder", own.c_str(), nullptr},
        {"none", nullptr, nullptr},
        {"another home", nullptr, own.c_str()},
    };
    for (const auto& c : cases) {
        const EnvironmentEntry runtime("XDG_RUNTIME_DIR", c.runtime);
        const EnvironmentEntry home("HOME", c.home);
        EXPECT_EQ(rtl::UserLockFolder(), folder) << c.what;
    }
}

// A folder that is not the user's alone is refused, saying why, and left
// as it is: another user who made it first takes nothing over.
TEST(LockFolder, AFolderNotTheUsersAloneIsRefusedWithItsReason) {
    const TempFolder temp;
    const std::string theirs = folderWithMode(temp, "theirs", 0700);
    const bool asRoot = getuid() == 0 && chown(theirs.c_str(), 65534, 65534) == 0;
    const std::string open = folderWithMode(temp, "open", 0755);
    const std::string link = temp.File("link");
    fs::create_directory_symlink(folderWithMode(temp, "own", 0700), link);
    WriteBytes(temp.File("file"), "");
    const struct {
        const char* what;
        std::string folder;
        std::string reason;
    } cases[] = {
        {"open to others", open, "has the mode 755"},
        {"a link", link, "is not a folder"},
        {"a file", temp.File("file"), "is not a folder"},
        {"another user's", theirs, "belongs to another user (user id 65534)"},
    };
    for (const auto& c : cases) {
        if (c.folder == theirs && !asRoot)
            continue; // only root can give a folder away
        try {
            rtl::MakePrivateFolder(c.folder, getuid());
            ADD_FAILURE() << c.what << " taken";
        } catch (const rtl::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.folder), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    struct stat status = {};
    ASSERT_EQ(stat(open.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u) << "left as it was";

    const std::string made = temp.File("a/b/kestrana");
    const mode_t mask = umask(0077);
    rtl::MakePrivateFolder(made, getuid());
    umask(mask);
    EXPECT_TRUE(rtl::IsPrivateFolder(made, getuid())) << "made with its parents";
}

// In the lock folder, named by the key: the holder's record while it holds
// the lock, nothing once it has let it go.
TEST(InstanceLock, ItsFileInTheLockFolderNamesTheHolderWhileItHolds) {
    const TempFolder temp;
    const std::string mapping = temp.File("kestrana.ini");
    const std::string lockFile =
        rtl::UserLockFolder() + "/" + InstanceKey(FullMappingPath(mapping)) + ".lock";
    {
        TInstanceLock lock(mapping, TRunMode::NoWindow);
        ASSERT_TRUE(lock.TryTake());
        EXPECT_EQ(ReadBytes(lockFile), std::to_string(getpid()) + " no-window\n");
        struct stat status = {};
        ASSERT_EQ(stat(lockFile.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    EXPECT_TRUE(fs::exists(lockFile)) << "kept, so that no one locks a file that is going";
    EXPECT_EQ(ReadBytes(lockFile), "");
    fs::remove(lockFile);
}

// A child takes the lock and waits; its end by SIGKILL lets the lock go with
// it, and the lock is taken over at once.
TEST(InstanceLock, AKilledHoldersLockIsTakenOverAtOnce) {
    const TempFolder temp;
    const std::string mapping = temp.File("kestrana.ini");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        TInstanceLock lock(mapping, TRunMode::Window);
        const char taken = lock.TryTake() ? '1' : '0';
        [[maybe_unused]] const ssize_t written = write(ready[1], &taken, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    close(ready[0]);
    ASSERT_EQ(taken, '1');

    TInstanceLock lock(mapping, TRunMode::NoWindow);
    EXPECT_FALSE(lock.TryTake());
    const std::optional<TLockHolder> holder = lock.Holder();
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->Pid, static_cast<unsigned long>(child));
    EXPECT_EQ(holder->Mode, TRunMode::Window);

    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(lock.TryTake());
}

// A user whose lock folder cannot be had (here nobody, whose home in the
// account database is a folder that cannot be made) is told why, and the
// program without its window does not go on unlocked.
TEST(InstanceLock, AProgramThatCannotLockSaysWhyAndDoesNotGoOn) {
    if (getuid() != 0)
        GTEST_SKIP() << "only root can run a child as another user";
    const TempFolder temp;
    const std::string mapping = temp.File("kestrana.ini");
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(said[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        TInstanceLock lock(mapping, TRunMode::NoWindow);
        std::ostringstream lines;
        const bool goesOn = TakeLockWithoutWindow(lock, lines);
        const std::string text = (goesOn ? "on " : "ends ") + lines.str();
        [[maybe_unused]] const ssize_t written = write(said[1], text.data(), text.size());
        _exit(0);
    }
    close(said[1]);
    std::string text;
    char chunk[512];
    for (ssize_t size; (size = read(said[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(size));
    close(said[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text.rfind("ends The mapping file cannot be locked against a second program: ", 0),
              0u)
        << text;
}

} // namespace
