#include "service/FileWatch.h"

#include "rtl/Exception.h"
#include "rtl/Path.h"
#include "rtl/WidePath.h"

#include <thread>
#include <windows.h>

namespace {

// A save renames a new file over the old one (file name), an editor writes
// in place (last write, size), a change of its access may make it readable
// again (attributes, security).
constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                           FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                           FILE_NOTIFY_CHANGE_SECURITY;

} // namespace

struct TFileWatch::Platform {
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE done = nullptr; // the read's completion
    HANDLE stop = nullptr; // set by the destructor
    std::wstring name;
    std::function<void()> changed;
    OVERLAPPED read = {};                 // the read in progress
    alignas(DWORD) char records[16384]{}; // what it records
    std::thread thread;

    ~Platform() {
        if (folder != INVALID_HANDLE_VALUE)
            CloseHandle(folder);
        if (done)
            CloseHandle(done);
        if (stop)
            CloseHandle(stop);
    }
    // Asks for the next changes; false when the folder cannot be read.
    bool arm();
    void run();
    // Whether the records name the file; the system's names ignore case.
    bool namesTheFile() const;
};

TFileWatch::TFileWatch(const std::string& fileName, std::function<void()> changed)
    : m_platform(std::make_unique<Platform>()) {
    Platform& p = *m_platform;
    const std::wstring path = rtl::WidePath(fileName);
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
    p.name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    p.changed = std::move(changed);
    // every share mode, so that the watch never keeps a save from renaming
    p.folder = CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    p.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    p.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (p.folder == INVALID_HANDLE_VALUE || !p.done || !p.stop)
        throw rtl::Exception("Cannot watch the folder \"" + rtl::ShownPath(rtl::Utf8Path(folder)) +
                             "\".");
    // The system records a folder's changes from the first read on (and
    // keeps those between two reads for the next), so the first is asked for
    // before the watch is returned: an edit made right after it is seen.
    if (p.arm())
        p.thread = std::thread([&p] { p.run(); });
}

TFileWatch::~TFileWatch() {
    SetEvent(m_platform->stop);
    if (m_platform->thread.joinable())
        m_platform->thread.join();
}

bool TFileWatch::Platform::arm() {
    read = {};
    read.hEvent = done;
    ResetEvent(done);
    return ReadDirectoryChangesW(folder, records, sizeof records, FALSE, kChanges, nullptr, &read,
                                 nullptr) != FALSE;
}

void TFileWatch::Platform::run() {
    for (;;) {
        const HANDLE waited[2] = {done, stop};
        const DWORD woken = WaitForMultipleObjects(2, waited, FALSE, INFINITE);
        DWORD size = 0;
        if (woken != WAIT_OBJECT_0) {
            CancelIoEx(folder, &read);
            GetOverlappedResult(folder, &read, &size, TRUE); // the buffer is free again
            return;
        }
        // nothing recorded: more changes than the buffer holds, this one maybe too
        if (GetOverlappedResult(folder, &read, &size, FALSE) && (size == 0 || namesTheFile()))
            changed();
        if (!arm())
            return;
    }
}

bool TFileWatch::Platform::namesTheFile() const {
    for (const char* at = records;;) {
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
        const int length = static_cast<int>(record->FileNameLength / sizeof(WCHAR));
        if (CompareStringOrdinal(record->FileName, length, name.c_str(),
                                 static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
            return true;
        if (record->NextEntryOffset == 0)
            return false;
        at += record->NextEntryOffset;
    }
}
