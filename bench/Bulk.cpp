/*
 * Measures bulk throughput. transfer() opens streams connections, sends each a sink or source
 * header, then pushes or pulls size bytes per stream in one epoll loop, with one 256 KiB buffer
 * shared by every send and receive. runBulk() repeats transfer() with a growing size until a probe
 * lasts at least 0.1 s, then does one measured run sized for the requested seconds and prints the
 * totals.
 */
#include "BenchNet.h"
#include "Poller.h"
#include "Workloads.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <vector>

namespace bench {

namespace {

constexpr size_t kBufferSize = 256 * 1024;

struct Stream {
    int fd = -1;
    uint64_t toSend = 0;    // header and payload still to send
    uint64_t toReceive = 0; // bytes still expected
    char header[kHeaderSize] = {};
    size_t headerSent = 0;
    bool done = false;
};

// Moves streams x size bytes and returns the seconds it took, from the first
// connect until the last stream has finished.
double transfer(int port, bool up, int streams, uint64_t size, char* buffer) {
    Poller poller;
    std::vector<Stream> table(static_cast<size_t>(streams));
    auto begin = Clock::now();
    for (size_t i = 0; i < table.size(); ++i) {
        Stream& s = table[i];
        s.fd = connectLoopback(port, true);
        if (s.fd < 0)
            fail("connect");
        s.header[0] = up ? kSink : kSource;
        putCount(s.header + 1, size);
        // Upload sends size payload bytes and expects only the one kSinkDone byte back; download
        // sends nothing after the header and expects size bytes.
        s.toSend = up ? size : 0;
        s.toReceive = up ? 1 : size;
        // EPOLLOUT fires once the non-blocking connect completes, and that is when the header can
        // go out.
        poller.Add(s.fd, EPOLLOUT | EPOLLIN, static_cast<uint32_t>(i));
    }
    int remaining = streams;
    while (remaining > 0) {
        int ready = poller.Wait(10000);
        // Ten seconds without any event ends the process instead of hanging.
        if (ready == 0)
            fail("bulk transfer stalled");
        for (int e = 0; e < ready; ++e) {
            Stream& s = table[poller.Event(e).data.u32];
            uint32_t events = poller.Event(e).events;
            // A finished stream can still report events until every stream is done; those events
            // are ignored.
            if (s.done)
                continue;
            if (events & EPOLLOUT) {
                if (s.headerSent < kHeaderSize) {
                    ssize_t sent = ::send(s.fd, s.header + s.headerSent, kHeaderSize - s.headerSent,
                                          MSG_NOSIGNAL);
                    if (sent > 0)
                        s.headerSent += static_cast<size_t>(sent);
                }
                // Sends until the kernel buffer is full (send fails with EAGAIN), then waits for
                // the next EPOLLOUT.
                while (s.headerSent == kHeaderSize && s.toSend > 0) {
                    size_t chunk = static_cast<size_t>(std::min<uint64_t>(s.toSend, kBufferSize));
                    ssize_t sent = ::send(s.fd, buffer, chunk, MSG_NOSIGNAL);
                    if (sent <= 0)
                        break;
                    s.toSend -= static_cast<uint64_t>(sent);
                }
                // With everything sent, dropping EPOLLOUT stops level-triggered wakeups on a
                // socket that stays writable.
                if (s.headerSent == kHeaderSize && s.toSend == 0)
                    poller.Modify(s.fd, EPOLLIN, poller.Event(e).data.u32);
            }
            if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                ssize_t received = ::recv(s.fd, buffer, kBufferSize, 0);
                // An end or a real error before the expected bytes have arrived aborts the run;
                // EAGAIN is only a spurious wakeup.
                if (received == 0 || (received < 0 && errno != EAGAIN))
                    fail("bulk stream ended early");
                if (received > 0)
                    s.toReceive -= std::min<uint64_t>(s.toReceive, static_cast<uint64_t>(received));
                if (s.toReceive == 0) {
                    s.done = true;
                    --remaining;
                }
            }
        }
    }
    double elapsed = secondsSince(begin);
    for (Stream& s : table)
        ::close(s.fd);
    return elapsed;
}

} // namespace

void runBulk(int port, bool up, int streams, double seconds) {
    auto buffer = std::make_unique<char[]>(kBufferSize);
    // Grow a probe until it lasts long enough to give a rate, then size the
    // measured run from that rate. Every byte moved, probes included, goes
    // into moved: the relay's CPU time is taken over the whole run.
    uint64_t size = 8u << 20;
    double probe = transfer(port, up, streams, size, buffer.get());
    double moved = static_cast<double>(size) * streams;
    // Example: from 8 MiB, a 0.02 s probe grows the size to 32 MiB, then 128 MiB, and so on;
    // growth stops once the size is 2^36 bytes or more.
    while (probe < 0.1 && size < (uint64_t{1} << 36)) {
        size *= 4;
        probe = transfer(port, up, streams, size, buffer.get());
        moved += static_cast<double>(size) * streams;
    }
    // The rate is per stream. Example: 32 MiB in 0.2 s gives 160 MiB/s, so a 10 s run sends 1600
    // MiB per stream. The max keeps the run from shrinking below the last probe.
    double rate = static_cast<double>(size) / probe;
    size = std::max<uint64_t>(size, static_cast<uint64_t>(rate * seconds));
    double elapsed = transfer(port, up, streams, size, buffer.get());
    double total = static_cast<double>(size) * streams;
    moved += total;
    // total counts only the measured run; moved also includes every probe.
    std::printf("bytes=%.0f seconds=%.3f rate=%.0f moved=%.0f\n", total, elapsed, total / elapsed,
                moved);
}

} // namespace bench
