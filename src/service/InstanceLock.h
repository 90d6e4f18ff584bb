#pragma once
// One running program per mapping file: every program, with its window or
// without, holds this lock on its file while it runs, and writes its process
// id and its mode into it once it holds it, for a second program to read.
// The lock ends with its process however that ends, so that a program that
// died never blocks the next start. One file per platform:
// - POSIX (InstanceLockPosix.cpp): flock() on a file in the user's lock
//   folder (rtl/RuntimeFolder.h). flock, not fcntl: its lock belongs to the
//   open file, so that two objects of one process conflict as two processes
//   do, and a descriptor closed elsewhere in the process does not drop it.
// - Windows (InstanceLockWin.cpp): a named mutex of the session's Local
//   namespace, and beside it a small named memory that holds the holder.
// Both are named by InstanceKey of the file's full path. One thread per
// object (a Windows mutex belongs to the thread that took it).

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

enum class TRunMode { Window, NoWindow };

// The program that holds a lock, as it wrote itself.
struct TLockHolder {
    unsigned long Pid = 0;
    TRunMode Mode = TRunMode::Window;
};

class TInstanceLock {
  public:
    // Takes nothing yet; mappingFile is the file as the program holds paths.
    TInstanceLock(const std::string& mappingFile, TRunMode mode);
    ~TInstanceLock(); // lets the lock go, when held
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock when no other program holds it, and writes this
    // process's id and mode into it; true when this object holds it (also
    // when it held it already). May be called again after a false, to take
    // over from a holder that has ended since. Raises rtl::Exception when the
    // lock itself cannot be had (no folder of the user's own for it).
    bool TryTake();
    bool Held() const { return m_held; }
    // Lets the lock go while the object lives on, for a later TryTake: the
    // window hands the file over this way. Nothing when it is not held.
    void Release();

    // The other program that holds the lock, as it wrote itself; one that
    // has only just taken it is given a moment to write. Empty when it has
    // not written itself by then or holds the lock no longer.
    std::optional<TLockHolder> Holder() const;

    // What names the lock: InstanceKey of the file's full path.
    const std::string& Key() const { return m_key; }

  private:
    // The lock's record as it stands now, maybe empty or in part.
    std::string readRecord() const;

    struct Platform; // the platform's handles
    std::unique_ptr<Platform> m_platform;
    std::string m_key;
    TRunMode m_mode;
    bool m_held = false;
};

// The file's full path as the platform compares paths: absolute and
// normalised, its links resolved as far as it exists on POSIX; on Windows
// also with long folder names and in upper case, since the system's paths
// ignore case. In UTF-8 on Windows.
std::string FullMappingPath(const std::string& mappingFile);

// 16 lower-case hexadecimal digits: the 64-bit FNV-1a hash of the text.
std::string InstanceKey(const std::string& fullPath);

// What a holder writes into its lock ("1234 window\n", "1234 no-window\n"),
// and its reading; empty for a text that is not whole.
std::string HolderRecord(const TLockHolder& holder);
std::optional<TLockHolder> ReadHolderRecord(const std::string& record);

// "Kestrana is already running with this mapping file." and, for a program
// without its window, the same with the holder in parentheses:
// "... file (process 1234, without its window)." or "(process 1234, the window)".
std::string AlreadyRunningText();
std::string AlreadyRunningLine(const std::optional<TLockHolder>& holder);

// This process's id, as a holder writes it.
unsigned long CurrentProcessId();
// Whether the process runs (for a moment after a hand-over, the lock's
// next holder, which has not taken it yet).
bool ProcessRuns(unsigned long pid);

// The request (followed by a space and the asker's process id) with which a
// program without its window asks the window that holds the file to hand it
// over; the window answers kHandedOver once it has let go of the lock, and
// anything else when it cannot now (its editor is open).
inline constexpr const char* kHandOverRequest = "handover";
inline constexpr const char* kHandedOver = "handed over\n";
// How long a program without its window keeps asking the window and trying
// the lock; the window, for as long, leaves the lock to it.
inline constexpr std::chrono::seconds kHandOverTime{5};
// The longest that the window may take to answer: it stops its mappings
// first, each within the server's wait for its connections.
inline constexpr std::chrono::seconds kHandOverAnswerTime{10};

// Takes the lock for a program without its window: true when it goes on,
// holding the lock. A window that holds the file is asked to hand it over
// (the program without its window takes precedence), and the lock is tried
// again for kHandOverTime. False when another program without its window
// holds the file, or a window that does not hand it over in time, which the
// line on the stream names, or when the lock cannot be had at all, which the
// line says why: a program never runs unlocked beside another on the file.
bool TakeLockWithoutWindow(TInstanceLock& lock, std::ostream& lines);
