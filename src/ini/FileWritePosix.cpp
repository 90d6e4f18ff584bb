#include "ini/FileWrite.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

[[noreturn]] void raiseSaveError(const std::string& fileName, int error) {
    throw EFileSaveError("Cannot save file \"" + fileName + "\". " +
                         std::system_category().message(error));
}

// Through a symbolic link the file it points at is replaced: renaming over
// the link itself would cut the user's file loose from where they keep it.
std::string resolveLink(const std::string& fileName) {
    struct stat st {};
    if (lstat(fileName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return fileName;
    char* real = realpath(fileName.c_str(), nullptr);
    if (!real)
        return fileName;
    std::string target(real);
    free(real);
    return target;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process number of a new file's name "<file>.<pid>-<n>.tmp", given the
// part after "<file>."; 0 for any other name.
pid_t saverOf(std::string_view rest) {
    constexpr std::string_view kEnd = ".tmp";
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || !rest.ends_with(kEnd))
        return 0;
    const std::string_view count = rest.substr(dash + 1, rest.size() - dash - 1 - kEnd.size());
    if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    pid_t pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9')
            return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// A save that was killed leaves its new file beside the target. Only files
// of processes that are gone are removed: a live one may be saving right now,
// and so may another thread of this process.
void removeStaleTempFiles(const std::string& target) {
    const std::string prefix = nameOf(target) + ".";
    DIR* folder = opendir(folderOf(target).c_str());
    if (!folder)
        return;
    while (const dirent* entry = readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix))
            continue;
        const pid_t pid = saverOf(name.substr(prefix.size()));
        if (pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH)
            unlinkat(dirfd(folder), entry->d_name, 0);
    }
    closedir(folder);
}

// An open file descriptor, closed on destruction.
class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Fd() const { return m_fd; }

    // Closes the descriptor; a close can report a failed delayed write.
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return close(fd) == 0;
    }

  private:
    int m_fd;
};

// The new content's file, beside the target so that the rename stays on one
// file system. Removed again unless the rename has taken it.
class TempFile {
  public:
    TempFile(const std::string& target, mode_t mode) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_path = target + "." + std::to_string(getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)) + ".tmp";
            m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
    }
    ~TempFile() {
        if (m_fd >= 0)
            close(m_fd);
        if (!m_committed && m_fd != kNeverOpened)
            unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }

    // Closes the descriptor; a close can report a failed delayed write.
    bool Close() {
        int fd = m_fd;
        m_fd = kClosed;
        return close(fd) == 0;
    }
    void Commit() { m_committed = true; }

  private:
    static constexpr int kNeverOpened = -1;
    static constexpr int kClosed = -2;

    std::string m_path;
    int m_fd = kNeverOpened;
    bool m_committed = false;
};

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO; // a write that takes nothing would loop for ever
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Makes the rename itself last across a power loss. Some file systems cannot
// sync a folder; the new content is in place by then, so this stays quiet.
void syncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// Gives the new file the old one's owner, group and permission bits, the
// bits last: a change of owner clears the set-id bits. Fails with EPERM when
// the owner or group cannot be given.
bool takeOver(int fd, const struct stat& old) {
    struct stat now {};
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    return fchmod(fd, old.st_mode & 07777) == 0;
}

// The write in place: room for the new content is taken first where the file
// system can, so that a full disk fails the save before the old content is
// touched; then the bytes go over the old ones and the rest is cut off.
void writeInPlace(const std::string& fileName, Descriptor& file, std::string_view bytes) {
    const auto size = static_cast<off_t>(bytes.size());
    if (size > 0 && fallocate(file.Fd(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT))
        raiseSaveError(fileName, errno);
    if (!writeAll(file.Fd(), bytes) || ftruncate(file.Fd(), size) != 0 || fsync(file.Fd()) != 0)
        raiseSaveError(fileName, errno);
    if (!file.Close())
        raiseSaveError(fileName, errno);
}

// Writes the bytes to the temporary file and renames it over the target.
void renameOver(const std::string& fileName, const std::string& target, TempFile& temp,
                std::string_view bytes) {
    if (!writeAll(temp.Fd(), bytes) || fsync(temp.Fd()) != 0)
        raiseSaveError(fileName, errno);
    if (!temp.Close())
        raiseSaveError(fileName, errno);
    if (rename(temp.Path().c_str(), target.c_str()) != 0)
        raiseSaveError(fileName, errno);
    temp.Commit();
    syncFolder(folderOf(target));
}

void createFile(const std::string& fileName, const std::string& target, std::string_view bytes) {
    TempFile temp(target, 0666);
    if (!temp.IsOpen())
        raiseSaveError(fileName, errno);
    renameOver(fileName, target, temp, bytes);
}

} // namespace

void ReplaceFileContent(const std::string& fileName, std::string_view bytes) {
    const std::string target = resolveLink(fileName);
    removeStaleTempFiles(target);
    struct stat old {};
    if (stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode))
        return createFile(fileName, target, bytes);

    // Opening the file for writing asks the system what a write in place
    // would meet: a file that the user may not write is not replaced either.
    Descriptor file(open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (file.Fd() < 0 || fstat(file.Fd(), &old) != 0)
        raiseSaveError(fileName, errno);
    if (old.st_nlink > 1)
        return writeInPlace(fileName, file, bytes);

    // Readable by no one else until it has the old file's owner and bits.
    TempFile temp(target, 0600);
    if (!temp.IsOpen()) {
        if (errno != EACCES && errno != EPERM)
            raiseSaveError(fileName, errno);
        return writeInPlace(fileName, file, bytes); // a folder that takes no new file
    }
    if (!takeOver(temp.Fd(), old)) {
        if (errno != EPERM)
            raiseSaveError(fileName, errno);
        return writeInPlace(fileName, file, bytes); // the file belongs to another user
    }
    renameOver(fileName, target, temp, bytes);
}
