#include "service/InstanceLock.h"

#include "rtl/Exception.h"
#include "rtl/WidePath.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <set>

namespace {

constexpr DWORD kRecordSize = 64;

// The session's own namespace: a program of another session (another user
// logged on at the same time) has its own lock of the same name. The objects
// get the default access of the user's token, so that another user's program
// in this session (runas) cannot open them; one that made the name first
// leaves this program without its lock, which it says before it ends, never
// with another's. The names come from the file's path alone, never from the
// environment.
std::wstring objectName(const std::string& key, const wchar_t* suffix) {
    return L"Local\\Kestrana-" + std::wstring(key.begin(), key.end()) + suffix;
}

// A mutex is taken again by the thread that holds it, where an flock is not:
// the keys that this process holds, so that two locks of one process
// conflict on both systems.
std::mutex g_heldMutex;
std::set<std::string> g_held; // guarded by g_heldMutex

// The long form of the path's folders (a short 8.3 name is the same
// folder), as far as they exist.
std::wstring longForm(const std::wstring& path) {
    const DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) {
        const size_t last = path.find_last_of(L"\\/");
        if (last == std::wstring::npos || last == 0)
            return path;
        return longForm(path.substr(0, last)) + path.substr(last);
    }
    std::wstring result(size, L'\0');
    const DWORD length = GetLongPathNameW(path.c_str(), result.data(), size);
    if (length == 0 || length >= size)
        return path;
    result.resize(length);
    return result;
}

} // namespace

struct TInstanceLock::Platform {
    HANDLE mutex = nullptr;
    HANDLE memory = nullptr; // the holder's record, while held
};

std::string FullMappingPath(const std::string& mappingFile) {
    std::wstring path = rtl::WidePath(mappingFile);
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size > 0) {
        std::wstring full(size, L'\0');
        const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
        if (length > 0 && length < size) {
            full.resize(length);
            path = full;
        }
    }
    path = longForm(path);
    // the system's names ignore case: one file, one lock, however it is written
    CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    return rtl::Utf8Path(path);
}

TInstanceLock::TInstanceLock(const std::string& mappingFile, TRunMode mode)
    : m_platform(std::make_unique<Platform>()), m_key(InstanceKey(FullMappingPath(mappingFile))),
      m_mode(mode) {}

TInstanceLock::~TInstanceLock() {
    Release();
    if (m_platform->mutex)
        CloseHandle(m_platform->mutex);
}

void TInstanceLock::Release() {
    Platform& p = *m_platform;
    if (!m_held)
        return;
    if (p.memory) {
        if (void* view = MapViewOfFile(p.memory, FILE_MAP_WRITE, 0, 0, kRecordSize)) {
            std::memset(view, 0, kRecordSize);
            UnmapViewOfFile(view);
        }
        CloseHandle(p.memory);
        p.memory = nullptr;
    }
    ReleaseMutex(p.mutex);
    {
        const std::lock_guard<std::mutex> guard(g_heldMutex);
        g_held.erase(m_key);
    }
    m_held = false;
}

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(GetCurrentProcessId());
}

bool ProcessRuns(unsigned long pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

bool TInstanceLock::TryTake() {
    if (m_held)
        return true;
    Platform& p = *m_platform;
    if (!p.mutex) {
        p.mutex = CreateMutexW(nullptr, FALSE, objectName(m_key, L"").c_str());
        if (!p.mutex)
            throw rtl::Exception("Cannot create the lock of the mapping file.");
    }
    // WAIT_ABANDONED: its holder ended without letting it go, and this
    // thread has it now; a dead holder never blocks a start.
    const DWORD taken = WaitForSingleObject(p.mutex, 0);
    if (taken == WAIT_TIMEOUT)
        return false;
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED)
        throw rtl::Exception("Cannot take the lock of the mapping file.");
    {
        const std::lock_guard<std::mutex> guard(g_heldMutex);
        if (!g_held.insert(m_key).second) {
            ReleaseMutex(p.mutex); // the thread's second hold of it
            return false;
        }
    }
    m_held = true;
    // The record lives as long as a handle to it: the holder's, and a
    // reader's for the moment it reads.
    p.memory = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kRecordSize,
                                  objectName(m_key, L"-holder").c_str());
    if (p.memory) {
        if (void* view = MapViewOfFile(p.memory, FILE_MAP_WRITE, 0, 0, kRecordSize)) {
            const std::string record = HolderRecord({CurrentProcessId(), m_mode});
            std::memset(view, 0, kRecordSize);
            std::memcpy(view, record.data(), record.size());
            UnmapViewOfFile(view);
        }
    }
    return true;
}

std::string TInstanceLock::readRecord() const {
    const HANDLE memory =
        OpenFileMappingW(FILE_MAP_READ, FALSE, objectName(m_key, L"-holder").c_str());
    if (!memory)
        return {};
    std::string record;
    if (const void* view = MapViewOfFile(memory, FILE_MAP_READ, 0, 0, kRecordSize)) {
        const char* bytes = static_cast<const char*>(view);
        record.assign(bytes, strnlen(bytes, kRecordSize));
        UnmapViewOfFile(view);
    }
    CloseHandle(memory);
    return record;
}
