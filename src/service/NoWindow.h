#pragma once
// The program without its window: every enabled mapping of the mapping file
// listens and relays until the program is told to end. The file is only
// read. One line per start and per new failure goes to a text stream (the
// program's standard error). Main thread only.

#include "service/RunningMapping.h"
#include "service/ServiceStatus.h"

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

class TNoWindowRun {
  public:
    using Clock = TRunningMappings::Clock;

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
    TRunningMappings m_running;
};
