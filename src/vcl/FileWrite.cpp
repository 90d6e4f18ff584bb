#include "vcl/FileWrite.h"

#include "vcl/StringList.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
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

// The new content's file, beside the target so that the rename stays on one
// file system. Removed again unless the rename has taken it.
class TempFile {
  public:
    explicit TempFile(const std::string& target) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_path = target + "." + std::to_string(getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)) + ".tmp";
            m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

} // namespace

void WriteFileAtomically(const std::string& fileName, std::string_view bytes) {
    const std::string target = resolveLink(fileName);
    struct stat old {};
    const bool hadFile = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    TempFile temp(target);
    if (!temp.IsOpen())
        raiseSaveError(fileName, errno);
    if (hadFile && fchmod(temp.Fd(), old.st_mode & 07777) != 0)
        raiseSaveError(fileName, errno);
    if (!writeAll(temp.Fd(), bytes) || fsync(temp.Fd()) != 0)
        raiseSaveError(fileName, errno);
    if (!temp.Close())
        raiseSaveError(fileName, errno);
    if (rename(temp.Path().c_str(), target.c_str()) != 0)
        raiseSaveError(fileName, errno);
    temp.Commit();
    syncFolder(folderOf(target));
}
