#pragma once
// A short hold on the mapping file for one edit of it (read it, change one
// mapping, replace it), so that two programs that change the file at the
// same moment take their turns: the second reads what the first wrote, and
// neither change is lost. Held only for the edit, never while anyone waits
// for a user. It ends with its process however that ends. Beside the file's
// instance lock (InstanceLock.h), named by the same key, one file per
// platform:
// - POSIX (EditLockPosix.cpp): flock() on a file of its own in the user's
//   runtime folder.
// - Windows (EditLockWin.cpp): a named mutex of the session's Local
//   namespace.
// Made and destroyed on one thread (a Windows mutex belongs to the thread
// that took it).

#include <chrono>
#include <memory>
#include <string>

class TEditLock {
  public:
    // An edit takes milliseconds; a holder that keeps it longer is stuck.
    static constexpr std::chrono::milliseconds kWaitTime{2000};

    // Waits for the lock on the file (as the program holds paths) at most
    // wait; raises rtl::Exception when it has not had it by then, or when
    // the lock cannot be had at all.
    explicit TEditLock(const std::string& mappingFile, std::chrono::milliseconds wait = kWaitTime);
    ~TEditLock(); // lets it go
    TEditLock(const TEditLock&) = delete;
    TEditLock& operator=(const TEditLock&) = delete;

  private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
};

// Why an edit waited in vain.
inline std::string EditLockBusyText() {
    return "Another program is changing the mapping file; nothing was changed. Try again.";
}
