#pragma once
// A new reading of the mapping file, applied to the mappings of a program
// without its window one mapping at a time, so that an edit of one mapping
// never touches the connections of another. Main thread only, as the run.
//
// Which running mapping a section of the file is: the one that listens on
// the same endpoint (the address to listen on, 0.0.0.0 and none being the
// same, and the port), since the endpoint is what clients know a mapping by
// and what a restart would take away from them. When several sections or
// mappings share an endpoint (port 0, where the system picks), those of the
// same name pair first, then the rest in file order. A section without a
// partner is a new mapping; a running mapping without one stops.

#include "mapping/MapRecord.h"
#include "service/RunningMapping.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// How many mappings a reload started, stopped, changed in place and left
// alone; a mapping that moved to a new endpoint counts once as stopped and
// once as started. Every enabled section of the file is counted: one whose
// keys cannot be read and which does not run is refused, and one whose
// start failed (its port taken) is trying again, not started.
struct TReloadCounts {
    int Started = 0;
    int Stopped = 0;
    int Changed = 0;
    int Unchanged = 0;
    int Refused = 0;
    int TryingAgain = 0;
};

// "reloaded: 1 started, 1 stopped, 1 changed, 4 unchanged", followed by
// ", 1 refused" and ", 1 trying again" when there are any.
std::string ReloadSummary(const TReloadCounts& counts);

// Every section of the file, enabled or not, in file order; nothing when the
// file cannot be read whole: missing, unreadable, or, unless it has settled
// (not changed for the follow's settling time), not ending with a line end,
// as a file does while it is being written (the window's save writes every
// line with its end, and an empty file is an empty list).
std::optional<std::vector<std::unique_ptr<TMapItem>>> ReadWholeMapFile(const std::string& fileName,
                                                                       bool settled = false);

class TMappingReload {
  public:
    using Clock = TRunningMappings::Clock;

    explicit TMappingReload(TRunningMappings& running) : m_running(running) {}

    // Reads the file (ReadWholeMapFile) and applies the difference: the
    // lines of the report (one per change and the summary, or why nothing
    // changed) go to the mappings' stream and come back. With onlyChanged (a
    // change of the file that the watch saw), a reading of the same mappings
    // as the one last applied says nothing: the edit that the window asked
    // to be read at once has been read already. Nothing once the mappings
    // have stopped for good.
    std::string Apply(const std::string& fileName, Clock::time_point now, bool settled = false,
                      bool onlyChanged = false);

  private:
    // An enabled section of the new reading and what the program made of it.
    struct Section {
        std::unique_ptr<TMapItem> item;
        TMappingReading reading;
    };

    // The running mapping that each enabled section pairs with (-1: none).
    std::vector<int> pair(const std::vector<Section>& sections) const;
    // Stops the running mappings that no section pairs with, saying why.
    void stopUnpaired(const std::vector<Section>& sections, const std::vector<int>& partner,
                      const std::vector<std::string>& disabled);
    // Brings a paired mapping to its section's settings, or starts a new one
    // (section null).
    void update(TRunningMapping& mapping, Section* section, Clock::time_point now);
    void sayChanges(const TMappingSettings& was, const TMappingSettings& now);
    void startAnew(TRunningMapping& mapping, Clock::time_point now);
    void stop(TRunningMapping& mapping, const std::string& reason);
    void say(const std::string& line);

    TRunningMappings& m_running;
    std::string m_report;
    TReloadCounts m_counts;
};
