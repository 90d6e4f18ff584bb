#pragma once
// The window's link to the program without its window that holds the
// window's mapping file: that program runs the mappings, the window shows
// and edits them. The link asks it for its mappings' states and to read the
// file now, through its service channel, and notices its end. Main thread
// only.
//
// The window asks rather than reads a file that the program would write:
// the channel is already there, made for this user alone, and answered by
// the program's own loop, so there is no half-written file to race with,
// and a question that is not answered is itself the sign that the program
// has ended (its lock then says so for sure).

#include "service/InstanceLock.h"
#include "service/ServiceStatus.h"

#include <chrono>
#include <optional>
#include <vector>

// What became of the file's lock when the program did not answer.
enum class TTakeOver {
    Following, // the program (or one that has taken the file over since) holds it
    Taken,     // the program has ended, and the window holds the lock in its place
    ByWindow,  // it has ended, and another window holds the lock
};

class TServiceLink {
  public:
    using Clock = std::chrono::steady_clock;
    // The longest that any question holds the window up, its connect
    // included: the program answers between two steps of its loop, at once
    // unless a reload is stopping a mapping. A reload that takes longer goes
    // on there, and the rows show its outcome at the next question; a program
    // that is stopped (SIGSTOP) never freezes the window.
    static constexpr std::chrono::milliseconds kStatusTime{300};

    // lock is the window's own on the file, which the program holds; it
    // outlives the link. Until notBefore, while the program runs, the lock
    // is left to it even while it is free: the window has just handed the
    // file over, and the program is on its way to take it.
    TServiceLink(TInstanceLock& lock, unsigned long pid, Clock::time_point notBefore = {})
        : m_lock(lock), m_pid(pid), m_notBefore(notBefore) {}

    // The program's mappings, in file order; nothing when it has not
    // answered in time.
    std::optional<std::vector<TMappingState>> States() const;
    // Asks the program to read the file now and waits until it has; false
    // when it did not answer.
    bool Reload() const;
    // Takes the lock when the program has ended. A program without its
    // window that has taken the file over in between is followed instead.
    TTakeOver TakeOver();
    // The window that holds the lock after ByWindow.
    unsigned long WindowPid() const { return m_windowPid; }

  private:
    TInstanceLock& m_lock;
    unsigned long m_pid;
    Clock::time_point m_notBefore;
    unsigned long m_windowPid = 0;
};
