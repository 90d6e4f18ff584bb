// POSIX only: the lock's file in the user's runtime folder, and the lock
// between processes: held by a child, then taken over as soon as the child
// has been killed.

#include "service/InstanceLock.h"

#include "TempFolder.h"
#include "rtl/RuntimeFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

TEST(RuntimeFolder, IsTheSessionsFolderOnlyWhenItIsTheUsersAlone) {
    const TempFolder temp;
    const std::string own = folderWithMode(temp, "own", 0700);
    const std::string open = folderWithMode(temp, "open", 0755);
    const std::string link = temp.File("link");
    fs::create_directory_symlink(own, link);
    WriteBytes(temp.File("file"), "");
    const std::string fallback = "/tmp/kestrana-" + std::to_string(getuid());
    const struct {
        const char* what;
        std::optional<std::string> variable;
        std::string folder;
    } cases[] = {
        {"private", own, own},
        {"open to others", open, fallback},
        {"a link", link, fallback},
        {"a file", temp.File("file"), fallback},
        {"relative", "own", fallback},
        {"missing", temp.File("missing"), fallback},
        {"unset", std::nullopt, fallback},
    };
    for (const auto& c : cases) {
        const EnvironmentEntry entry("XDG_RUNTIME_DIR", c.variable ? c.variable->c_str() : nullptr);
        EXPECT_EQ(rtl::UserRuntimeFolder(), c.folder) << c.what;
    }
    EXPECT_TRUE(rtl::IsPrivateFolder(fallback, getuid())) << "made for the user alone";
    EXPECT_FALSE(rtl::IsPrivateFolder(own, getuid() + 1)) << "another user's";
}

// In the runtime folder, named by the key: the holder's record while it
// holds the lock, nothing once it has let it go.
TEST(InstanceLock, ItsFileInTheRuntimeFolderNamesTheHolderWhileItHolds) {
    const TempFolder temp;
    const std::string runtime = folderWithMode(temp, "runtime", 0700);
    const EnvironmentEntry entry("XDG_RUNTIME_DIR", runtime.c_str());
    const std::string mapping = temp.File("kestrana.ini");
    const std::string lockFile =
        runtime + "/kestrana-" + InstanceKey(FullMappingPath(mapping)) + ".lock";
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

} // namespace
