#include "fs/LogOutput.h"

#include "rtl/Path.h"

#include <algorithm>
#include <mutex>
#include <windows.h>

namespace log_output {

namespace {

// The most that one WriteFile is given: a pipe takes a large write in one
// piece only once its reader has read it all.
constexpr DWORD kPieceSize = 64 * 1024;

class WinOutput : public Output {
  public:
    WinOutput(HANDLE handle, bool owned) : m_handle(handle), m_owned(owned) {
        m_regular = GetFileType(handle) == FILE_TYPE_DISK;
    }
    ~WinOutput() override {
        if (m_owned)
            CloseHandle(m_handle);
    }
    WinOutput(const WinOutput&) = delete;
    WinOutput& operator=(const WinOutput&) = delete;

    bool RegularFile() const override { return m_regular; }

    uint64_t Size() const override {
        LARGE_INTEGER size{};
        return GetFileSizeEx(m_handle, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
    }

    // A pipe that nobody reads holds WriteFile; Cancel ends it with
    // CancelSynchronousIo, which needs the writing thread's identity. A
    // write to the console or a file needs no signal handling: Windows has
    // no SIGPIPE, a write to a closed pipe just fails.
    size_t Write(std::string_view text) override {
        {
            std::lock_guard lock(m_writerLock);
            m_writer = GetCurrentThreadId();
        }
        bool failed = false;
        if (m_regular) {
            LARGE_INTEGER none{};
            failed = !SetFilePointerEx(m_handle, none, nullptr, FILE_END);
        }
        size_t done = 0;
        while (!failed && done < text.size()) {
            DWORD written = 0;
            const auto piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, kPieceSize));
            failed = m_cancelled.load() ||
                     !WriteFile(m_handle, text.data() + done, piece, &written, nullptr) ||
                     written == 0;
            done += written;
        }
        std::lock_guard lock(m_writerLock);
        m_writer = 0;
        return done;
    }

    bool CutBack(uint64_t size) override {
        LARGE_INTEGER place{};
        place.QuadPart = static_cast<LONGLONG>(size);
        return m_regular && SetFilePointerEx(m_handle, place, nullptr, FILE_BEGIN) &&
               SetEndOfFile(m_handle);
    }

    // A cancel that comes just before the write begins misses it: whoever
    // waits for the writer calls it again.
    void Cancel() override {
        m_cancelled.store(true);
        std::lock_guard lock(m_writerLock);
        if (m_writer == 0)
            return;
        const HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, m_writer);
        if (thread) {
            CancelSynchronousIo(thread);
            CloseHandle(thread);
        }
    }

  private:
    const HANDLE m_handle;
    const bool m_owned;
    bool m_regular = false;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_writerLock;
    DWORD m_writer = 0; // guarded by m_writerLock: the thread in Write, if any
};

} // namespace

// The file gets the access list that its folder hands down, as every file
// the user makes there: in the user's own folders that is the user (with
// the system and the administrators) alone. Others may read, write and
// remove it while it is open, so that a rotation can move it away.
std::unique_ptr<Output> Output::OpenFile(const std::string& path) {
    const HANDLE handle = CreateFileW(rtl::FilePath(path).wstring().c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<WinOutput>(handle, true);
}

std::unique_ptr<Output> Output::StandardOutput() {
    return std::make_unique<WinOutput>(GetStdHandle(STD_OUTPUT_HANDLE), false);
}

} // namespace log_output
