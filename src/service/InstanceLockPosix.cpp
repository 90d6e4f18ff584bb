#include "service/InstanceLock.h"

#include "rtl/Exception.h"
#include "rtl/RuntimeFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

struct TInstanceLock::Platform {
    std::string file; // the lock file, in the user's lock folder
    int fd = -1;      // open while held, for the lock is the open file's
};

std::string FullMappingPath(const std::string& mappingFile) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path absolute = fs::absolute(mappingFile, error);
    if (error)
        return fs::path(mappingFile).lexically_normal().string();
    // links resolved as far as the path exists: two names of one file are one lock
    const fs::path full = fs::weakly_canonical(absolute, error);
    return (error ? absolute.lexically_normal() : full).string();
}

TInstanceLock::TInstanceLock(const std::string& mappingFile, TRunMode mode)
    : m_platform(std::make_unique<Platform>()), m_key(InstanceKey(FullMappingPath(mappingFile))),
      m_mode(mode) {}

TInstanceLock::~TInstanceLock() {
    Release();
    if (m_platform->fd >= 0)
        close(m_platform->fd);
}

void TInstanceLock::Release() {
    if (!m_held)
        return;
    // Emptied before the lock goes, so that the file never names a program
    // that has ended; the file itself stays: one removed while another
    // program waits to lock it would let a third lock a new file of that name.
    // (A record left behind names a program that holds nothing; only a
    // reader that has failed to take the lock reads it.)
    [[maybe_unused]] const int emptied = ftruncate(m_platform->fd, 0);
    close(m_platform->fd); // the lock ends with the last descriptor of the open file
    m_platform->fd = -1;
    m_held = false;
}

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(getpid());
}

// A process of another user is there all the same (EPERM).
bool ProcessRuns(unsigned long pid) {
    return pid != 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

bool TInstanceLock::TryTake() {
    if (m_held)
        return true;
    Platform& p = *m_platform;
    if (p.fd < 0) {
        p.file = rtl::UserLockFolder() + "/" + m_key + ".lock";
        // not inherited by a program that this one starts, which would hold
        // the lock on after this one's end
        p.fd = open(p.file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (p.fd < 0)
            throw rtl::Exception("Cannot open the lock file \"" + p.file + "\".");
    }
    if (flock(p.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK || errno == EINTR)
            return false;
        throw rtl::Exception("Cannot lock the file \"" + p.file + "\".");
    }
    m_held = true;
    const std::string record = HolderRecord({CurrentProcessId(), m_mode});
    // a reader reads the record whole or not at all (see Holder)
    if (ftruncate(p.fd, 0) != 0 ||
        pwrite(p.fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
        // the lock holds all the same; a second program then names no holder
    }
    return true;
}

std::string TInstanceLock::readRecord() const {
    std::string record(64, '\0');
    const int fd = m_platform->fd >= 0
                       ? m_platform->fd
                       : open(m_platform->file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    const ssize_t size = pread(fd, record.data(), record.size(), 0);
    if (fd != m_platform->fd)
        close(fd);
    record.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return record;
}
