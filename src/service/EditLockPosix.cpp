#include "service/EditLock.h"

#include "rtl/Exception.h"
#include "rtl/RuntimeFolder.h"
#include "service/InstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

struct TEditLock::Platform {
    int fd = -1;
    ~Platform() {
        if (fd >= 0)
            close(fd); // the lock ends with the open file
    }
};

// The file stays when it is let go: one removed while another program waits
// to lock it would let a third lock a new file of that name.
TEditLock::TEditLock(const std::string& mappingFile, std::chrono::milliseconds wait)
    : m_platform(std::make_unique<Platform>()) {
    const std::string file =
        rtl::UserLockFolder() + "/" + InstanceKey(FullMappingPath(mappingFile)) + ".edit";
    m_platform->fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_platform->fd < 0)
        throw rtl::Exception("Cannot open the lock file \"" + file + "\".");
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (flock(m_platform->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw rtl::Exception("Cannot lock the file \"" + file + "\".");
        if (std::chrono::steady_clock::now() >= deadline)
            throw rtl::Exception(EditLockBusyText());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEditLock::~TEditLock() = default;
