#pragma once
// Keeps a program without its window on its mapping file: a change of the
// file, once it has settled for half a second (an editor may write a file
// in several steps), and a request of another program (kestrana --reload)
// read the file again and apply it (TNoWindowRun::Reload). The watch and
// the channel note what comes on threads of their own and wake the main
// thread, which alone reads the file and touches the mappings.

#include "service/FileWatch.h"
#include "service/NoWindow.h"
#include "service/ServiceChannel.h"

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

class TFileFollow {
  public:
    using Clock = TNoWindowRun::Clock;
    static constexpr std::chrono::milliseconds kSettleTime{500};
    // The request that reads the file again now; its answer is the report.
    static constexpr const char* kReloadRequest = "reload";

    // Main thread. key names the channel (InstanceKey of the file's full
    // path); wake wakes the main thread's wait, from any thread. A watch or
    // a channel that cannot be had is said on the stream, and the program
    // goes on without it.
    TFileFollow(TNoWindowRun& run, const std::string& fileName, const std::string& key,
                std::function<void()> wake, std::ostream& lines);
    ~TFileFollow(); // ends the watch and the channel before the run goes
    TFileFollow(const TFileFollow&) = delete;
    TFileFollow& operator=(const TFileFollow&) = delete;

    // Main thread: the longest that the next wait may last, given the run's
    // next try (negative: none); negative when nothing is due.
    std::chrono::milliseconds NextWait(std::chrono::milliseconds runNext, Clock::time_point now);

    // Main thread: reads the file again when a change has settled or a
    // request has come, and answers the requests: a reload with its report,
    // a status request (the window's) with the mappings' states after it.
    void Step(Clock::time_point now);

  private:
    void changed();

    TNoWindowRun& m_run;
    std::string m_fileName;
    std::function<void()> m_wake;
    std::mutex m_lock;
    bool m_changed = false;         // guarded by m_lock
    Clock::time_point m_lastChange; // guarded by m_lock
    std::unique_ptr<TFileWatch> m_watch;
    std::unique_ptr<TServiceChannel> m_channel;
};
