/*
 * Helpers the reliability tests share. Resources snapshots the process's descriptor and thread
 * counts before a case and checks them after it, and NextSeed is a process-wide seed counter.
 * ExchangeChecked connects every client first, then runs them all on one loop with RunClientFlows.
 * It waits for the target to report each seed, counts bad flows and adds to the shared figures.
 * ServesEcho is a one-line round trip through an echo mapping.
 */
#include "Fixture.h"

#include <atomic>
#include <filesystem>
#include <thread>

namespace reliability {

using namespace testing_support;

namespace {

// Each open descriptor with what it refers to, for a failure's message
// (where the system shows them in /proc).
std::string openDescriptors() {
    std::string list;
    std::error_code ignored;
    // The error_code overloads make an unreadable /proc give an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ignored);
        list += entry.path().filename().string() + "=" + target.string() + " ";
    }
    return list;
}

} // namespace

Resources::Resources() {
    // A sanitizer starts a helper thread of its own with the first thread:
    // let that happen before counting.
    std::thread([] {}).join();
    m_descriptors = OpenDescriptorCount();
    m_threads = ThreadCount();
    // Kept only for the failure message, to set beside the list taken when Settled gives up.
    m_list = openDescriptors();
}

::testing::AssertionResult Resources::Settled(std::chrono::milliseconds deadline) const {
    // Connections just closed end their threads a moment later.
    if (WaitFor(
            [&] { return OpenDescriptorCount() <= m_descriptors && ThreadCount() <= m_threads; },
            deadline))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << OpenDescriptorCount() << " descriptors (" << m_descriptors << " before), "
           << ThreadCount() << " threads (" << m_threads << " before); open: " << openDescriptors()
           << "; before: " << m_list;
}

uint32_t NextSeed() {
    static std::atomic<uint32_t> seed{1};
    // Starts at 1 and hands out each value once, also under concurrent calls. FlowTarget keys its
    // results by seed, so two flows with one seed would overwrite each other.
    return seed.fetch_add(1);
}

::testing::AssertionResult ExchangeChecked(uint16_t port, const FlowTarget& target, int count,
                                           uint64_t size, bool halfClose) {
    std::vector<std::pair<Fd, FlowPlan>> flows;
    for (int i = 0; i < count; ++i) {
        Fd fd = ConnectLoopback(port);
        // The sockets opened so far were never handed to RunClientFlows, which closes the ones it
        // gets, so they are closed here.
        if (fd == kNoFd) {
            for (auto& flow : flows)
                CloseFd(flow.first);
            return ::testing::AssertionFailure() << "connect " << i << " failed";
        }
        flows.push_back({fd, FlowPlan{size, NextSeed(), halfClose}});
    }
    // Generous: a shared machine, maybe under a sanitizer.
    const auto deadline = 120s + std::chrono::milliseconds(size * count / 5000);
    std::vector<FlowResult> results = RunClientFlows(flows, deadline);

    const auto& first = flows.front().second;
    auto allTargetsDone = [&] {
        auto done = target.Results();
        for (const auto& flow : flows)
            if (!done.count(flow.second.seed))
                return false;
        return true;
    };
    // The result is not checked: a flow the target never reported is caught below as "the target
    // saw no flow".
    WaitFor(allTargetsDone, 10s);
    std::string firstFailure;
    int bad = CountBadFlows(results, target.Results(), size, firstFailure);
    // CountBadFlows walks only the client results, so a short list with nothing bad in it must
    // still fail.
    if (static_cast<int>(results.size()) != count && bad == 0) {
        bad = 1;
        firstFailure = "missing results";
    }
    Figures& figures = TheFigures();
    // Both directions count, for good flows only: 9 good flows of 1 MiB add 2 × 1048576 × 9 =
    // 18874368.
    figures.bytesChecked += 2 * size * static_cast<uint64_t>(count - bad);
    figures.connectionsRelayed += static_cast<uint64_t>(count);
    if (bad)
        return ::testing::AssertionFailure()
               << bad << " of " << count << " flows of " << size << " bytes (seed " << first.seed
               << " first) failed; " << firstFailure;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ServesEcho(uint16_t port) {
    Client client(port);
    // The seed makes every line differ, so a reply left over from an earlier call cannot match.
    const std::string line = "ping " + std::to_string(NextSeed());
    if (!client.Connected() || !client.Send(line))
        return ::testing::AssertionFailure() << "cannot connect or send";
    std::string back = client.ReadExactly(line.size(), 15s);
    if (back != line)
        return ::testing::AssertionFailure() << "got \"" << back << "\" back";
    return ::testing::AssertionSuccess();
}

} // namespace reliability
