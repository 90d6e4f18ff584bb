#pragma once
// How large the reliability suite runs, and the figures it reports at its end.
// KESTRANA_RELIABILITY=full runs the whole matrix; anything else (or nothing)
// runs the bounded form that fits a CI run, also under the sanitizers.

#include <atomic>
#include <cstdint>
#include <string>

namespace reliability {

struct Budget {
    bool full = false;
    uint64_t cellBytes;     // most bytes one direction of one integrity cell may carry
    int scaleConnections;   // concurrent relayed connections held through one mapping
    int restartCycles;      // stop and start with the full wait for connection threads
    int quickRestartCycles; // stop and start without waiting for them
    int crashKills;         // killed saves of the mapping file
    const char* Name() const { return full ? "full" : "bounded"; }
};

const Budget& TheBudget();

// Figures gathered while the suite runs; printed when it ends.
struct Figures {
    std::atomic<uint64_t> bytesChecked{0};
    std::atomic<uint64_t> connectionsRelayed{0};
    std::atomic<int> connectionsHeld{0};
    std::atomic<int> faultCases{0};
    std::atomic<int> restartCycles{0};
    std::atomic<int> crashKills{0};
    std::atomic<int> crashKillsMidSave{0};
};

Figures& TheFigures();
std::string FiguresText();

// Whether the process runs under a sanitizer that slows it down a lot.
bool UnderSanitizer();

} // namespace reliability
