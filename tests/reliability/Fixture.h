#pragma once
// What the reliability tests share: a running mapping, the count of the
// process's descriptors and threads before a case and the check that they
// come back after it.

#include "Budget.h"
#include "Flows.h"
#include "LoopbackPeers.h"
#include "RunningMapping.h"
#include "engine/IdMappedPortTCP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace reliability {

using namespace std::chrono_literals;

using testing_support::Mapping;

// The process's descriptors and threads when made; Settled() waits until
// the counts are back at (or below) them.
class Resources {
  public:
    Resources();
    ::testing::AssertionResult Settled(std::chrono::milliseconds deadline = 15s) const;
    int Descriptors() const { return m_descriptors; }
    int Threads() const { return m_threads; }

  private:
    int m_descriptors;
    int m_threads;
    std::string m_list;
};

// A unique seed for every flow of the process.
uint32_t NextSeed();

// Runs `count` client flows of `size` bytes each way through the port and
// checks both ends: every byte unchanged and in order, the checksums of both
// ends equal. Adds the bytes to the figures.
::testing::AssertionResult ExchangeChecked(uint16_t port, const FlowTarget& target, int count,
                                           uint64_t size, bool halfClose);

// A client that sends a line and reads it back through an echo mapping.
::testing::AssertionResult ServesEcho(uint16_t port);

} // namespace reliability
