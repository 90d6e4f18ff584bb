#pragma once
// The mappings of the program without its window as they run: each enabled
// section's record with its server, what the program made of the record,
// and how its starts went; and the one stream that their lines go to. The
// run (NoWindow.h) and its reload (MappingReload.h) both work on them.
// Main thread only, but for Say, which a running mapping's notices call on
// its threads too.

#include "mapping/MapRecord.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct TRunningMapping {
    using Clock = std::chrono::steady_clock;

    std::unique_ptr<TMapItem> item; // the record as the file gave it, with its server
    TMappingReading reading;        // what the program made of the record
    std::string lastFailure;        // the message of the last failed start, on one line
    std::string failure;            // why it does not listen, as its start raised it
    std::chrono::seconds delay{0};
    Clock::time_point nextTry;
    bool givenUp = false; // its keys cannot be read
};

class TRunningMappings {
  public:
    using Clock = TRunningMapping::Clock;
    // The waits before the tries after a failed start: 1 s, doubled after
    // every failure, at most 30 s.
    static constexpr std::chrono::seconds kFirstRetry{1};
    static constexpr std::chrono::seconds kLongestRetry{30};

    explicit TRunningMappings(std::ostream& lines) : m_lines(lines) {}
    TRunningMappings(const TRunningMappings&) = delete;
    TRunningMappings& operator=(const TRunningMappings&) = delete;

    // Gives the mapping's server its settings and starts it, saying how it
    // went: a mapping whose keys cannot be read is given up, one whose start
    // failed tries again after its delay (each new failure said once).
    void Start(TRunningMapping& mapping, Clock::time_point now);

    // One whole line to the stream: the main thread's lines and a running
    // mapping's notices (from its threads) never run into each other.
    void Say(const std::string& line);

    std::vector<TRunningMapping>& Mappings() { return m_mappings; }
    const std::vector<TRunningMapping>& Mappings() const { return m_mappings; }

    // Every section of the file as the last reload read it (none before the
    // first), so that the watch's sight of a change that has been read
    // already is not a second reload.
    std::optional<std::vector<std::unique_ptr<TMapItem>>>& LastReading() { return m_lastReading; }

    // Once every mapping has stopped for good: none starts or changes after.
    bool Stopped() const { return m_stopped; }
    void SetStopped() { m_stopped = true; }

  private:
    std::mutex m_linesLock; // held for each line written to m_lines
    std::ostream& m_lines;
    std::vector<TRunningMapping> m_mappings;
    std::optional<std::vector<std::unique_ptr<TMapItem>>> m_lastReading;
    bool m_stopped = false;
};
