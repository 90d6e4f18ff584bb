#pragma once
// Checked byte streams through a mapping. A client flow sends a short header
// (size, seed, half-close) and then `size` pseudo-random bytes, while it reads
// the target's `size` bytes of another seed; the target checks the client's
// bytes in the same way. Each side compares every byte with the expected
// stream as it arrives and keeps an FNV-1a checksum of what it sent and
// received, so that both ends can be matched. Many flows share one thread
// through poll, so a thousand clients need no thousand threads here.
// Loopback only.

#include "TestSystem.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reliability {

struct FlowPlan {
    uint64_t size = 0;
    uint32_t seed = 0;
    bool halfClose = false; // the client shuts its sending side down when done
};

struct FlowResult {
    uint32_t seed = 0;
    bool ok = false; // every byte arrived unchanged and in order, then the end of stream
    uint64_t received = 0;
    uint64_t sentHash = 0;
    uint64_t receivedHash = 0;
    std::string failure;
};

// The target's answer uses a seed of its own, so that an echo would not pass.
uint32_t AnswerSeed(uint32_t seed);

// FNV-1a of the pattern stream of a seed, for a number of bytes.
uint64_t PatternHash(uint32_t seed, uint64_t size);

// A target on 127.0.0.1 that serves every accepted connection as the other
// end of a client flow, on one thread of its own.
class FlowTarget {
  public:
    explicit FlowTarget(uint16_t port = 0);
    ~FlowTarget();
    FlowTarget(const FlowTarget&) = delete;
    FlowTarget& operator=(const FlowTarget&) = delete;

    bool Listening() const { return m_listenFd != testing_support::kNoFd; }
    uint16_t Port() const { return m_port; }
    int Accepted() const { return m_accepted.load(); }
    // Bytes received on every connection so far, headers included.
    uint64_t BytesReceived() const { return m_bytesReceived.load(); }
    // Finished flows (checked or failed), by seed.
    std::map<uint32_t, FlowResult> Results() const;
    size_t Finished() const;

  private:
    void run(std::promise<void>& ready);

    testing_support::Fd m_listenFd = testing_support::kNoFd;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<uint64_t> m_bytesReceived{0};
    mutable std::mutex m_lock;
    std::map<uint32_t, FlowResult> m_results; // guarded by m_lock
    std::thread m_thread;
};

// Runs a client flow on each connected socket until every flow has ended or
// the deadline has passed (the rest fail); closes every socket.
std::vector<FlowResult>
RunClientFlows(const std::vector<std::pair<testing_support::Fd, FlowPlan>>& flows,
               std::chrono::milliseconds deadline);

// Matches the client ends with the target's: both checked every byte, and
// the checksums of what each end sent equal those of what the other end
// received. Returns the number of bad flows; the first one's reason in why.
int CountBadFlows(const std::vector<FlowResult>& clients,
                  const std::map<uint32_t, FlowResult>& targets, uint64_t size, std::string& why);

} // namespace reliability
