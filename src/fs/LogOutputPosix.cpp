#include "fs/LogOutput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace log_output {

namespace {

// How often a write that waits for room looks whether it was cancelled.
constexpr int kCancelCheckMs = 100;

// A write to a pipe or FIFO whose reader has gone raises SIGPIPE, whose
// default action ends the whole program (the window with its unsaved list
// among it). The log must not change how the rest of the program handles
// signals, so each write blocks SIGPIPE in the writing thread alone; the
// write then fails with EPIPE, and the signal that it left pending on this
// thread is taken before the mask is put back, so that it is never
// delivered. MSG_NOSIGNAL would be the per-call way, but it applies to
// sockets only, not to files, pipes and FIFOs.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = ::write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EPIPE && !sigismember(&previous, SIGPIPE)) {
        const timespec none{};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

class PosixOutput : public Output {
  public:
    PosixOutput(int fd, bool owned) : m_fd(fd), m_owned(owned) {
        struct stat status {};
        m_regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        // A descriptor that the program was given may block (its open file
        // is shared with others, whose mode it must keep): it is written in
        // pieces that fit into a pipe at once, each after poll has found
        // room, so that no write waits long.
        m_blocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
    }
    ~PosixOutput() override {
        if (m_owned)
            ::close(m_fd);
    }
    PosixOutput(const PosixOutput&) = delete;
    PosixOutput& operator=(const PosixOutput&) = delete;

    bool RegularFile() const override { return m_regular; }

    uint64_t Size() const override {
        struct stat status {};
        return fstat(m_fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    }

    size_t Write(std::string_view text) override {
        size_t done = 0;
        while (done < text.size()) {
            if (m_cancelled.load())
                break;
            if (!m_regular && m_blocking && !waitForRoom())
                break;
            const size_t left = text.size() - done;
            const size_t piece = m_regular || !m_blocking ? left : std::min<size_t>(left, PIPE_BUF);
            const ssize_t written = writeWithoutSigpipe(m_fd, text.data() + done, piece);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitForRoom())
                    break;
                continue;
            }
            if (written <= 0)
                break;
            done += static_cast<size_t>(written);
        }
        return done;
    }

    // The offset goes back too: a standard output redirected to a file
    // (not appending) would write after a hole otherwise.
    bool CutBack(uint64_t size) override {
        return m_regular && ::ftruncate(m_fd, static_cast<off_t>(size)) == 0 &&
               ::lseek(m_fd, static_cast<off_t>(size), SEEK_SET) >= 0;
    }

    void Cancel() override { m_cancelled.store(true); }

  private:
    // Until the output takes bytes again, it fails, or Cancel is called.
    bool waitForRoom() {
        pollfd entry{m_fd, POLLOUT, 0};
        for (;;) {
            if (m_cancelled.load())
                return false;
            entry.revents = 0;
            const int ready = ::poll(&entry, 1, kCancelCheckMs);
            if (ready > 0)
                return true; // room, or an error that the write will report
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }

    const int m_fd;
    const bool m_owned;
    bool m_regular = false;
    bool m_blocking = true;
    std::atomic<bool> m_cancelled{false};
};

} // namespace

std::unique_ptr<Output> Output::OpenFile(const std::string& path) {
    // Not blocking: a FIFO that nobody reads fails to open (ENXIO) instead
    // of holding the writer, and a full one fails a write, which then waits
    // in poll.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return nullptr;
    return std::make_unique<PosixOutput>(fd, true);
}

std::unique_ptr<Output> Output::StandardOutput() {
    return std::make_unique<PosixOutput>(STDOUT_FILENO, false);
}

} // namespace log_output
