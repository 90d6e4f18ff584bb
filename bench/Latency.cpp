/*
 * Two connection benchmarks against the echo target. runLatency() times one-byte round trips on a
 * single blocking connection and reports the median and the 99th percentile in microseconds.
 * runRate() keeps workers non-blocking connections in flight. Each one connects, sends a 64-byte
 * echo request and closes once all 64 bytes have come back, and then its slot starts a new
 * connection. The result is completed connections per second.
 */
#include "BenchNet.h"
#include "Poller.h"
#include "Workloads.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

constexpr size_t kRequestSize = 64;
constexpr double kConnectionDeadline = 5.0; // seconds before a try counts as failed

// One blocking round trip: the target echoes the byte, so recv returns the same byte.
bool exchangeByte(int fd) {
    char byte = kEcho;
    if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
        return false;
    return ::recv(fd, &byte, 1, 0) == 1;
}

double percentile(std::vector<double>& samples, double fraction) {
    // Example: 1000 samples and 0.99 give index 989 in sorted order. nth_element reorders samples,
    // which does not change the value a later call finds.
    size_t index = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(index), samples.end());
    return samples[index];
}

} // namespace

void runLatency(int port, double seconds) {
    int fd = connectLoopback(port, false);
    if (fd < 0 || !exchangeByte(fd))
        fail("latency connection");
    std::vector<double> samples;
    samples.reserve(1 << 20);
    auto begin = Clock::now();
    // The cap at 2^20 samples matches the reserve, so the vector never reallocates during timing.
    while (secondsSince(begin) < seconds && samples.size() < (1u << 20)) {
        auto sent = Clock::now();
        if (!exchangeByte(fd))
            fail("latency exchange");
        // Each sample is one round trip in microseconds.
        samples.push_back(secondsSince(sent) * 1e6);
    }
    ::close(fd);
    size_t count = samples.size();
    double p50 = percentile(samples, 0.50);
    double p99 = percentile(samples, 0.99);
    std::printf("count=%zu p50_us=%.2f p99_us=%.2f\n", count, p50, p99);
}

namespace {

struct Worker {
    int fd = -1;
    bool connected = false;
    size_t sent = 0;
    size_t received = 0;
    Clock::time_point began;
};

} // namespace

void runRate(int port, int workers, double seconds) {
    Poller poller;
    std::vector<Worker> table(static_cast<size_t>(workers));
    char request[kRequestSize];
    std::fill(std::begin(request), std::end(request), 'x');
    request[0] = kEcho;
    char answer[kRequestSize];
    long done = 0;
    long failed = 0;

    auto start = [&](uint32_t index) {
        Worker& w = table[index];
        // Resetting the slot keeps the counts and the connected flag of the previous connection
        // from carrying over.
        w = Worker{};
        w.began = Clock::now();
        w.fd = connectLoopback(port, true);
        if (w.fd < 0) {
            ++failed;
            return false;
        }
        poller.Add(w.fd, EPOLLOUT, index);
        return true;
    };
    auto finish = [&](uint32_t index, bool ok) {
        Worker& w = table[index];
        ::close(w.fd);
        ok ? ++done : ++failed;
        w.fd = -1;
    };

    auto begin = Clock::now();
    for (uint32_t i = 0; i < table.size(); ++i)
        start(i);
    while (secondsSince(begin) < seconds) {
        int ready = poller.Wait(50);
        for (int e = 0; e < ready; ++e) {
            uint32_t index = poller.Event(e).data.u32;
            Worker& w = table[index];
            uint32_t events = poller.Event(e).events;
            if (w.fd < 0)
                continue;
            // The first event after a non-blocking connect is EPOLLOUT; SO_ERROR tells whether the
            // handshake succeeded.
            if (!w.connected) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(w.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0 || (events & EPOLLERR)) {
                    finish(index, false);
                    continue;
                }
                w.connected = true;
                ssize_t sent = ::send(w.fd, request, kRequestSize, MSG_NOSIGNAL);
                if (sent != static_cast<ssize_t>(kRequestSize)) {
                    finish(index, false);
                    continue;
                }
                // Switching to EPOLLIN stops the writable socket from waking the loop again.
                poller.Modify(w.fd, EPOLLIN, index);
                continue;
            }
            // Asks only for the bytes still missing, so it never reads past this answer; the
            // contents of answer are never checked.
            ssize_t received = ::recv(w.fd, answer, kRequestSize - w.received, 0);
            if (received < 0 && errno == EAGAIN)
                continue;
            if (received <= 0) {
                finish(index, false);
                continue;
            }
            w.received += static_cast<size_t>(received);
            if (w.received == kRequestSize)
                finish(index, true);
        }
        // After each batch, slots older than 5 s count as failed and every free slot starts a new
        // connection, so workers connections stay in flight.
        for (uint32_t i = 0; i < table.size(); ++i) {
            Worker& w = table[i];
            if (w.fd >= 0 && secondsSince(w.began) > kConnectionDeadline)
                finish(i, false);
            if (w.fd < 0)
                start(i);
        }
    }
    double elapsed = secondsSince(begin);
    // Connections still under way at the end count as neither done nor failed.
    for (Worker& w : table)
        if (w.fd >= 0)
            ::close(w.fd);
    std::printf("connections=%ld failed=%ld seconds=%.3f rate=%.1f\n", done, failed, elapsed,
                static_cast<double>(done) / elapsed);
}

} // namespace bench
