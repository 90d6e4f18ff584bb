/*
 * Runs and checks the byte streams described in the header over non-blocking loopback sockets. A
 * Flow holds one end's state: a client starts knowing its plan with the 20-byte header queued,
 * while a target end learns the plan by parsing that header. Each end then makes its outgoing
 * bytes chunk by chunk from one PatternStream and checks incoming bytes against another. FlowLoop
 * polls many Flows and listening sockets on one thread, hands each finished Flow's result to a
 * callback and closes it. FlowTarget runs such a loop on its own thread and records results by
 * seed; RunClientFlows runs one on the caller's thread, and CountBadFlows pairs the two sides.
 */
#include "Flows.h"

#include <future>
#include <memory>
#include <unordered_map>

namespace reliability {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFnvBasis = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr uint32_t kMagic = 0x4b524c59; // "KRLY"
constexpr size_t kHeaderSize = 20;      // magic, size (8), seed, flags
// Upper bound both for a chunk made for sending and for a single receive into the loop's buffer.
constexpr size_t kChunk = 65536;

// Xor then multiply, byte by byte, so hashing a stream in pieces gives the same value as hashing
// it whole.
uint64_t fnv(uint64_t hash, const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i)
        hash = (hash ^ static_cast<unsigned char>(data[i])) * kFnvPrime;
    return hash;
}

// The same bytes as the support library's Pattern(), made piece by piece.
class PatternStream {
  public:
    // The state is computed modulo 2^32, so seed 0 gives state 1. Fill and Matches step the same
    // generator, so Matches checks exactly the bytes Fill would have made.
    explicit PatternStream(uint32_t seed = 0) : m_state(seed * 2654435761u + 1) {}
    void Fill(char* out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            m_state = m_state * 1103515245u + 12345u;
            // Each byte is the top 8 bits of the 32-bit state after one step.
            out[i] = static_cast<char>(m_state >> 24);
        }
    }
    // Compares the next n bytes of the stream with data.
    bool Matches(const char* data, size_t n) {
        bool same = true;
        for (size_t i = 0; i < n; ++i) {
            m_state = m_state * 1103515245u + 12345u;
            // The state steps for every byte even after a mismatch, so the stream stays aligned
            // for the next chunk.
            same &= data[i] == static_cast<char>(m_state >> 24);
        }
        return same;
    }

  private:
    uint32_t m_state;
};

// Little-endian: put(out, 0x0102, 2) appends 0x02 then 0x01, and get() reassembles in the same
// order.
void put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

uint64_t get(const std::string& in, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<size_t>(i)]);
    return value;
}

// Layout: magic at offset 0, size at 4, seed at 12 and the half-close flag at 16, the offsets
// onReadable reads back.
std::string header(const FlowPlan& plan) {
    std::string out;
    put(out, kMagic, 4);
    put(out, plan.size, 8);
    put(out, plan.seed, 4);
    put(out, plan.halfClose ? 1 : 0, 4);
    return out;
}

// One end of a flow on a non-blocking socket.
struct Flow {
    Fd fd = kNoFd;
    bool client = false;
    FlowPlan plan;
    // False on a target end until all 20 header bytes have arrived; before that it neither sends
    // nor checks payload.
    bool planKnown = false;
    std::string headerIn;
    std::string pending; // bytes made but not yet sent
    // pending[pendingAt, end) is still to be sent; a new chunk is made only once that range is
    // empty.
    size_t pendingAt = 0;
    uint64_t made = 0; // payload bytes made so far
    PatternStream out, in;
    uint64_t outHash = kFnvBasis, inHash = kFnvBasis;
    uint64_t got = 0;
    bool sendDone = false, eof = false, failed = false;
    std::string failure;
    std::atomic<uint64_t>* counter = nullptr; // bytes received, if wanted

    // Only the first reason is kept; later failures still leave the flow failed.
    void fail(const std::string& why) {
        if (!failed)
            failure = why;
        failed = true;
    }
    void know(const FlowPlan& s) {
        plan = s;
        planKnown = true;
        // The ends swap seeds: the client sends its own seed's stream and expects the answer
        // seed's, and the target does the opposite.
        const uint32_t sendSeed = client ? s.seed : AnswerSeed(s.seed);
        out = PatternStream(sendSeed);
        in = PatternStream(client ? AnswerSeed(s.seed) : s.seed);
    }
    // A client ends once it has sent everything and seen end of stream, which comes when the
    // target finishes and closes. A target needs the plan, its sending done and all size bytes
    // received, plus the client's shutdown when half-close is set. A failed flow counts as
    // finished so that it gets reported and closed.
    bool finished() const {
        if (failed)
            return true;
        if (client)
            return sendDone && eof;
        return planKnown && sendDone && got == plan.size && (!plan.halfClose || eof);
    }
    FlowResult result() const {
        FlowResult r;
        r.seed = plan.seed;
        r.ok = !failed && planKnown && got == plan.size;
        r.received = got;
        r.sentHash = outHash;
        r.receivedHash = inHash;
        r.failure = failure;
        return r;
    }

    void onReadable(char* buffer);
    void onWritable();
    void takePayload(const char* data, size_t n);
};

void Flow::takePayload(const char* data, size_t n) {
    // Checked before matching, so no bytes are compared past the expected stream: with size 10 and
    // 8 bytes already got, a 5-byte read fails here.
    if (got + n > plan.size) {
        fail("more bytes than were sent");
        return;
    }
    if (!in.Matches(data, n))
        fail("changed bytes after " + std::to_string(got));
    // The hash takes in the bytes even when they differ, so the two ends' checksums disagree as
    // well.
    inHash = fnv(inHash, data, n);
    got += n;
}

void Flow::onReadable(char* buffer) {
    // Keeps reading until the socket would block, the stream ends or the flow fails, taking
    // everything queued for one readiness report.
    while (!eof && !failed) {
        long n = RecvFd(fd, buffer, kChunk);
        if (n < 0) {
            if (WouldBlock())
                return;
            fail("receive failed: error " + std::to_string(LastSocketError()));
            return;
        }
        if (n == 0) {
            eof = true;
            // End of stream before the full payload, or even before a complete header, is a
            // failure.
            if (!planKnown || got != plan.size)
                fail("stream ended after " + std::to_string(got) + " bytes");
            return;
        }
        // Counted before header parsing, so BytesReceived includes the 20 header bytes of every
        // connection.
        if (counter)
            counter->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        const char* data = buffer;
        size_t left = static_cast<size_t>(n);
        if (!planKnown) {
            // A header may arrive split. A 7-byte read stores 7 and continues. A following 50-byte
            // read takes 13 to complete the 20 and leaves 37 bytes as payload.
            size_t take = std::min(left, kHeaderSize - headerIn.size());
            headerIn.append(data, take);
            data += take;
            left -= take;
            if (headerIn.size() < kHeaderSize)
                continue;
            if (get(headerIn, 0, 4) != kMagic) {
                fail("bad header");
                return;
            }
            know({get(headerIn, 4, 8), static_cast<uint32_t>(get(headerIn, 12, 4)),
                  get(headerIn, 16, 4) != 0});
        }
        if (left)
            takePayload(data, left);
    }
}

void Flow::onWritable() {
    // Nothing is sent before the plan is known. For a client, pending already holds the header, so
    // it goes out ahead of the first payload chunk.
    while (!sendDone && !failed && planKnown) {
        if (pendingAt == pending.size()) {
            // With size 0 this holds as soon as the header has been sent.
            if (made == plan.size) {
                // Only the client half-closes; the target marks its end by closing the socket once
                // finished.
                if (client && plan.halfClose)
                    ShutdownSendingFd(fd);
                sendDone = true;
                return;
            }
            size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, plan.size - made));
            pending.resize(n);
            out.Fill(pending.data(), n);
            outHash = fnv(outHash, pending.data(), n);
            made += n;
            pendingAt = 0;
        }
        long n = SendFd(fd, pending.data() + pendingAt, pending.size() - pendingAt);
        if (n < 0) {
            if (WouldBlock())
                return;
            fail("send failed: error " + std::to_string(LastSocketError()));
            return;
        }
        // A partial send leaves the rest in pending for the next pass or the next writable event.
        pendingAt += static_cast<size_t>(n);
    }
}

// Flows and listening sockets on one poll, driven by one thread.
class FlowLoop {
  public:
    explicit FlowLoop(std::atomic<uint64_t>* received = nullptr)
        : m_buffer(new char[kChunk]), m_received(received) {}
    ~FlowLoop() {
        for (auto& [fd, flow] : m_flows)
            CloseFd(fd);
    }

    void Watch(Fd fd) { m_listeners.push_back(fd); } // a listening socket

    // plan is read only during this call, because know() and header() copy what they need.
    void Add(Fd fd, bool client, const FlowPlan* plan) {
        SetNonBlocking(fd);
        auto flow = std::make_unique<Flow>();
        flow->fd = fd;
        flow->client = client;
        flow->counter = m_received;
        if (plan) {
            flow->know(*plan);
            flow->pending = header(*plan);
        }
        m_flows.emplace(fd, std::move(flow));
    }

    size_t Open() const { return m_flows.size(); }

    // Waits up to timeoutMs for events; calls accept(fd) for a ready
    // listening socket and done(result) for every flow that finishes.
    template <typename Accept, typename Done>
    void Poll(int timeoutMs, Accept&& accept, Done&& done) {
        m_entries.clear();
        for (Fd fd : m_listeners)
            m_entries.push_back({fd, kCanRead});
        for (const auto& [fd, flow] : m_flows)
            m_entries.push_back({fd, wanted(*flow)});
        // On timeout or a poll error nothing happens; the caller's loop decides when to stop.
        if (PollFds(m_entries, timeoutMs) <= 0)
            return;
        for (const PollEntry& entry : m_entries) {
            if (entry.seen == 0)
                continue;
            auto it = m_flows.find(entry.fd);
            // A ready descriptor that is not a flow is taken for a listener.
            if (it == m_flows.end()) {
                accept(entry.fd);
                continue;
            }
            Flow& flow = *it->second;
            // A hang-up is handled as readable so the receive sees the end of stream or the error.
            if (entry.seen & (kCanRead | kHungUp))
                flow.onReadable(m_buffer.get());
            if (entry.seen & kCanWrite)
                flow.onWritable();
            // settle may erase the flow. The walk goes over m_entries, not m_flows, so erasing
            // from m_flows leaves the walk's position intact.
            settle(it, done);
        }
    }

    // Fails every open flow with the reason and hands it to done.
    template <typename Done> void FailAll(const std::string& why, Done&& done) {
        // Each pass takes the first flow; after fail() it always counts as finished, so settle
        // erases it and the loop ends.
        while (!m_flows.empty()) {
            auto it = m_flows.begin();
            it->second->fail(why);
            settle(it, done);
        }
    }

  private:
    // A target end asks for writability only once its header is parsed, and any end stops asking
    // for reads after end of stream.
    static unsigned wanted(const Flow& flow) {
        return (flow.eof ? 0u : unsigned{kCanRead}) |
               (flow.sendDone || !flow.planKnown ? 0u : unsigned{kCanWrite});
    }

    template <typename Done>
    void settle(std::unordered_map<Fd, std::unique_ptr<Flow>>::iterator it, Done&& done) {
        Flow& flow = *it->second;
        if (!flow.finished())
            return;
        done(flow.result());
        CloseFd(flow.fd);
        m_flows.erase(it);
    }

    std::unique_ptr<char[]> m_buffer;
    std::atomic<uint64_t>* m_received;
    std::vector<Fd> m_listeners;
    std::unordered_map<Fd, std::unique_ptr<Flow>> m_flows;
    std::vector<PollEntry> m_entries; // reused by every Poll
};

} // namespace

uint32_t AnswerSeed(uint32_t seed) {
    // Xor is its own inverse, so AnswerSeed(AnswerSeed(s)) == s.
    return seed ^ 0x5bd1e995u;
}

uint64_t PatternHash(uint32_t seed, uint64_t size) {
    PatternStream stream(seed);
    uint64_t hash = kFnvBasis;
    char buffer[4096];
    // These 4096-byte chunks differ from the flows' 65536-byte ones, but generator and hash both
    // go byte by byte, so the result matches.
    while (size) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, size));
        stream.Fill(buffer, n);
        hash = fnv(hash, buffer, n);
        size -= n;
    }
    return hash;
}

FlowTarget::FlowTarget(uint16_t port) {
    Fd fd = ListenLoopback(port, 4096, true);
    if (fd == kNoFd)
        return;
    SetNonBlocking(fd);
    m_listenFd = fd;
    m_port = BoundPort(fd);
    // The loop's own descriptor exists once the constructor returns, so that
    // a count of the process's descriptors taken next includes it.
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    // run takes ready by reference to this local, so it must not touch it after set_value; the
    // wait below keeps the promise alive until then.
    m_thread = std::thread([this, &ready] { run(ready); });
    started.wait();
}

FlowTarget::~FlowTarget() {
    // The loop polls with a 50 ms timeout, so the thread sees the flag at most about one poll pass
    // later.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, because the loop thread polls and accepts on it until then.
    if (m_listenFd != kNoFd)
        CloseFd(m_listenFd);
}

std::map<uint32_t, FlowResult> FlowTarget::Results() const {
    std::lock_guard lock(m_lock);
    return m_results;
}

size_t FlowTarget::Finished() const {
    std::lock_guard lock(m_lock);
    return m_results.size();
}

void FlowTarget::run(std::promise<void>& ready) {
    FlowLoop loop(&m_bytesReceived);
    loop.Watch(m_listenFd);
    ready.set_value();
    auto accept = [&](Fd listenFd) {
        // Accepts until none is left, since several connections may queue between polls; the
        // non-blocking listener makes the last call return kNoFd.
        for (;;) {
            Fd fd = AcceptFd(listenFd);
            if (fd == kNoFd)
                return;
            ++m_accepted;
            loop.Add(fd, false, nullptr);
        }
    };
    auto done = [&](const FlowResult& result) {
        std::lock_guard lock(m_lock);
        // Keyed by seed, so a later result for the same seed replaces the earlier one.
        m_results[result.seed] = result;
    };
    while (!m_stop.load())
        loop.Poll(50, accept, done);
}

std::vector<FlowResult> RunClientFlows(const std::vector<std::pair<Fd, FlowPlan>>& flows,
                                       std::chrono::milliseconds deadline) {
    std::vector<FlowResult> results;
    FlowLoop loop;
    for (const auto& [fd, plan] : flows)
        loop.Add(fd, true, &plan);
    const auto end = Clock::now() + deadline;
    auto done = [&](const FlowResult& result) { results.push_back(result); };
    // Stops when every flow has been settled or at the deadline; each pass can run past the
    // deadline by up to one 50 ms poll.
    while (loop.Open() && Clock::now() < end)
        loop.Poll(
            50, [](Fd) {}, done);
    // Whatever is still open fails as timed out, so results gets one entry per flow and every
    // socket is closed.
    loop.FailAll("timed out", done);
    return results;
}

int CountBadFlows(const std::vector<FlowResult>& clients,
                  const std::map<uint32_t, FlowResult>& targets, uint64_t size, std::string& why) {
    int bad = 0;
    for (const FlowResult& client : clients) {
        auto it = targets.find(client.seed);
        std::string reason;
        if (!client.ok)
            reason = "client: " + client.failure;
        else if (it == targets.end())
            reason = "the target saw no flow";
        else if (!it->second.ok)
            reason = "target: " + it->second.failure;
        else if (client.sentHash != it->second.receivedHash ||
                 it->second.sentHash != client.receivedHash ||
                 client.receivedHash != PatternHash(AnswerSeed(client.seed), size))
            reason = "checksums differ";
        // why is set only for the first bad flow. Target results with no matching client result
        // are not counted here.
        if (!reason.empty() && bad++ == 0)
            why = "seed " + std::to_string(client.seed) + ": " + reason;
    }
    return bad;
}

} // namespace reliability
