// The file replacement's system calls on POSIX: a new file is renamed over
// the target, after it has taken the old one's owner, group and permission
// bits; the write in place takes its room first where the file system can.

#include "fs/FileSaveError.h"
#include "fs/FileSystem.h"
#include "fs/NewFileName.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace file_replace {

const bool kStaleRemovedWithoutTarget = true;

namespace {

// The most digits a process number has on this system.
constexpr size_t kProcessNumberDigits = 9; // any nine digits fit a pid_t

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

// An open file descriptor, closed on destruction.
class Descriptor {
  public:
    Descriptor() = default;
    ~Descriptor() {
        if (m_fd >= 0)
            close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Fd() const { return m_fd; }
    void Reset(int fd) { m_fd = fd; }

    // Closes the descriptor; a close can report a failed delayed write.
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return close(fd) == 0;
    }

  private:
    int m_fd = -1;
};

// The new content's file, beside the target so that the rename stays on one
// file system. Removed again unless the rename has taken it.
class TempFile {
  public:
    TempFile() = default;
    ~TempFile() {
        if (m_fd >= 0)
            close(m_fd);
        if (!m_committed && m_fd != kNeverOpened)
            unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Errno tells why when it fails.
    bool Open(const std::string& target, mode_t mode) {
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_path = target + NewFileSuffix(static_cast<uint64_t>(getpid()));
            m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        return m_fd >= 0;
    }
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

} // namespace

struct Save::State {
    std::string fileName; // as the message names it
    std::string target;
    struct stat old {};
    Descriptor file;
    TempFile temp;
    int refusal = 0;
};

Save::Save(const std::string& fileName) : m_state(std::make_unique<State>()) {
    m_state->fileName = fileName;
    m_state->target = resolveLink(fileName);
}

Save::~Save() = default;

bool Save::TargetIsFile() {
    return stat(m_state->target.c_str(), &m_state->old) == 0 && S_ISREG(m_state->old.st_mode);
}

// A save that was killed leaves its new file beside the target. Only files
// of processes that are gone are removed: a live one may be saving right now,
// and so may another thread of this process.
void Save::RemoveStaleNewFiles() {
    const std::string name = nameOf(m_state->target);
    DIR* folder = opendir(folderOf(m_state->target).c_str());
    if (!folder)
        return;
    while (const dirent* entry = readdir(folder)) {
        const auto pid =
            static_cast<pid_t>(SaverOf<char>(entry->d_name, name, kProcessNumberDigits));
        if (pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH)
            unlinkat(dirfd(folder), entry->d_name, 0);
    }
    closedir(folder);
}

void Save::OpenTarget() {
    State& s = *m_state;
    s.file.Reset(open(s.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (s.file.Fd() < 0 || fstat(s.file.Fd(), &s.old) != 0)
        raiseSaveError(s.fileName, errno);
}

bool Save::TargetHasOtherLinks() const {
    return m_state->old.st_nlink > 1;
}

Outcome Save::MakeNewFile(NewFileReaders readers) {
    State& s = *m_state;
    if (s.temp.Open(s.target, readers == NewFileReaders::Anyone ? 0666 : 0600))
        return Outcome::Done;
    if (errno != EACCES && errno != EPERM)
        raiseSaveError(s.fileName, errno);
    s.refusal = errno;
    return Outcome::Refused;
}

// The old file's owner, group and permission bits, the bits last: a change
// of owner clears the set-id bits.
Outcome Save::GiveNewFileTheTargetsOwner() {
    State& s = *m_state;
    const int fd = s.temp.Fd();
    struct stat now {};
    if (fstat(fd, &now) == 0 &&
        ((now.st_uid == s.old.st_uid && now.st_gid == s.old.st_gid) ||
         fchown(fd, s.old.st_uid, s.old.st_gid) == 0) &&
        fchmod(fd, s.old.st_mode & 07777) == 0)
        return Outcome::Done;
    if (errno != EPERM)
        raiseSaveError(s.fileName, errno);
    s.refusal = errno;
    return Outcome::Refused;
}

void Save::RaiseRefusal() const {
    raiseSaveError(m_state->fileName, m_state->refusal);
}

// Room for the new content is taken first where the file system can, so that
// a full disk fails the save before the old content is touched; then the
// bytes go over the old ones and the rest is cut off.
void Save::WriteInPlace(std::string_view bytes) {
    State& s = *m_state;
    const int fd = s.file.Fd();
    const auto size = static_cast<off_t>(bytes.size());
    if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT))
        raiseSaveError(s.fileName, errno);
    if (!writeAll(fd, bytes) || ftruncate(fd, size) != 0 || fsync(fd) != 0)
        raiseSaveError(s.fileName, errno);
    if (!s.file.Close())
        raiseSaveError(s.fileName, errno);
}

void Save::PutNewFileInPlace(std::string_view bytes) {
    State& s = *m_state;
    if (!writeAll(s.temp.Fd(), bytes) || fsync(s.temp.Fd()) != 0)
        raiseSaveError(s.fileName, errno);
    if (!s.temp.Close())
        raiseSaveError(s.fileName, errno);
    if (rename(s.temp.Path().c_str(), s.target.c_str()) != 0)
        raiseSaveError(s.fileName, errno);
    s.temp.Commit();
    syncFolder(folderOf(s.target));
}

} // namespace file_replace
