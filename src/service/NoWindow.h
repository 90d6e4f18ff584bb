#pragma once
// The program without its window: every enabled mapping of the mapping file
// listens and relays until the program is told to end. The file is only
// read. One line per start and per new failure goes to a text stream (the
// program's standard error). Main thread only.

#include "mapping/MapRecord.h"
#include "service/ServiceStatus.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class TNoWindowRun {
  public:
    using Clock = std::chrono::steady_clock;
    // The waits before the tries after a failed start: 1 s, doubled after
    // every failure, at most 30 s.
    static constexpr std::chrono::seconds kFirstRetry{1};
    static constexpr std::chrono::seconds kLongestRetry{30};

    explicit TNoWindowRun(std::ostream& lines);
    ~TNoWindowRun(); // stops every mapping
    TNoWindowRun(const TNoWindowRun&) = delete;
    TNoWindowRun& operator=(const TNoWindowRun&) = delete;

    // Reads the enabled mappings of the file, in file order; the number read.
    // A missing file has none; a file that is there but cannot be read
    // raises rtl::Exception 'Could not read "<file>": <reason>.'.
    size_t Load(const std::string& fileName);

    // Starts every mapping that does not run and whose time has come (all of
    // them at the first call). Returns how long until the next try, or a
    // negative time when no mapping waits for one. A mapping whose access
    // keys cannot be read is said once and never tried again: only an edit of
    // the file mends it (Reload).
    std::chrono::milliseconds StartDue(Clock::time_point now = Clock::now());

    // Every mapping has been given up: none runs and none will be tried
    // again, so the program has nothing left to do.
    bool AllGivenUp() const;

    // Reads the file again and applies what changed to the mappings, one
    // mapping at a time (MappingReload.h); the report's lines, which went to
    // the stream too. Nothing after StopAll. settled: the file has not
    // changed for the follow's settling time (ReadWholeMapFile). With
    // onlyChanged, a reading of the same mappings as the last one applied
    // says nothing.
    std::string Reload(const std::string& fileName, Clock::time_point now = Clock::now(),
                       bool settled = false, bool onlyChanged = false);

    // Stops every mapping, all at the same time; no mapping starts after
    // it.
    void StopAll();

    // Each mapping's state, in file order, for the window's status request.
    std::vector<TMappingState> States() const;

  private:
    friend class TMappingReload; // brings the mappings to a new reading of the file
    struct Mapping {
        std::unique_ptr<TMapItem> item;
        std::string lastFailure; // the message of the last failed start, on one line
        std::string failure;     // why it does not listen, as its start raised it
        std::chrono::seconds delay{0};
        Clock::time_point nextTry;
        bool givenUp = false; // its keys cannot be read
    };
    void start(Mapping& mapping, Clock::time_point now);
    // One whole line to the stream: the main thread's lines and a running
    // mapping's notices (from its threads) never run into each other.
    void say(const std::string& line);

    std::mutex m_linesLock; // held for each line written to m_lines
    std::ostream& m_lines;
    std::vector<Mapping> m_mappings;
    // Every section of the file as the last reload read it (none before the
    // first), so that the watch's sight of a change that has been read already
    // is not a second reload.
    std::optional<std::vector<std::unique_ptr<TMapItem>>> m_lastReading;
    bool m_stopped = false;
};

// Runs the mappings of the file, following its changes (FileFollow.h), until
// an end is asked for: 0 then; 1, with the reason, when at the start the file
// cannot be read, holds no enabled mapping, or none of them can ever start.
// The lines go to the stream.
// beforeMappings runs once the end requests are taken and the file has an
// enabled mapping, before the first one starts: whatever makes threads of its own (the connection
// log) is made there, so that its threads leave the requests to the wait too.
// afterMappings runs once every mapping has stopped, before the end is
// reported done: the log writes its last lines there (it may run twice).
int RunWithoutWindow(const std::string& fileName, std::ostream& lines,
                     const std::function<void()>& beforeMappings = {},
                     const std::function<void()>& afterMappings = {});
