/*
 * Takes the mapping file's edit lock as a named mutex in the session's Local namespace, named
 * after the file's instance key, and waits for it for at most the given time. When TEditLock goes,
 * Platform releases the mutex only if it was taken, then closes the handle.
 */
#include "service/EditLock.h"

#include "rtl/Exception.h"
#include "service/InstanceLock.h"

#include <windows.h>

struct TEditLock::Platform {
    HANDLE mutex = nullptr;
    // Set only after a successful wait, so a timeout or failed wait never releases a mutex this
    // thread does not own.
    bool held = false;
    ~Platform() {
        if (held)
            ReleaseMutex(mutex);
        if (mutex)
            CloseHandle(mutex);
    }
};

// WAIT_ABANDONED: a holder ended in its edit; the file is whole all the
// same, since it is only ever replaced whole.
TEditLock::TEditLock(const std::string& mappingFile, std::chrono::milliseconds wait)
    : m_platform(std::make_unique<Platform>()) {
    const std::string key = InstanceKey(FullMappingPath(mappingFile));
    const std::wstring name = L"Local\\Kestrana-" + std::wstring(key.begin(), key.end()) + L"-edit";
    m_platform->mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!m_platform->mutex)
        throw rtl::Exception("Cannot create the edit lock of the mapping file.");
    const DWORD taken = WaitForSingleObject(m_platform->mutex, static_cast<DWORD>(wait.count()));
    if (taken == WAIT_TIMEOUT)
        throw rtl::Exception(EditLockBusyText());
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED)
        throw rtl::Exception("Cannot take the edit lock of the mapping file.");
    m_platform->held = true;
}

TEditLock::~TEditLock() = default;
