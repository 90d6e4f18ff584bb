#pragma once
// The load generator's workloads. Each talks to the target protocol of
// BenchNet.h on 127.0.0.1:port (directly or through a relay) and prints one
// line of key=value results.

#include <chrono>
#include <cstdint>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point begin) {
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// streams connections at once, each moving its share of bytes up (to the
// sink) or down (from the source); calibrated to last about seconds.
void runBulk(int port, bool up, int streams, double seconds);
// One connection, 1-byte request and answer, for about seconds.
void runLatency(int port, double seconds);
// workers concurrent loops of connect, 64-byte request and answer, close.
void runRate(int port, int workers, double seconds);
// connections open at once, each sending a request of size bytes and
// waiting for an answer of as many, again and again for about seconds.
void runRequests(int port, int connections, int size, double seconds);
// Opens count connections, each exchanging one byte; reports; then either
// waits for a line on standard input (killPid 0) or sends SIGTERM to
// killPid (a negative value names a process group) and measures how long
// it takes until every connection has ended.
void runHold(int port, int count, int killPid);

} // namespace bench
