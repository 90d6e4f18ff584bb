/*
 * Opens many idle echo connections and, if asked, measures how fast a process closes them after
 * SIGTERM. openAll() paces non-blocking connects and moves each connection through Connecting,
 * Waiting and Held with one Poller, removing each descriptor once its outcome is known.
 * stopAndWait() registers only the held connections again, signals the process and timestamps each
 * end. runHold() prints the counts, then either stops the process or waits for a line on stdin,
 * and closes every descriptor.
 */
#include "BenchNet.h"
#include "Poller.h"
#include "Workloads.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

// Caps how many connects are in flight at once; the rest wait for a free slot.
constexpr int kConnectingAtOnce = 256;
constexpr double kOpenDeadline = 60.0; // seconds to open and exchange on every connection
constexpr double kEndDeadline = 30.0;  // seconds to wait for every end after a stop

enum class State { Connecting, Waiting, Held, Failed, Ended };

struct Held {
    int fd = -1;
    State state = State::Connecting;
};

// Opens count connections (at most kConnectingAtOnce under way at a time),
// sends one byte on each and waits for its echo. Returns the number held.
int openAll(Poller& poller, std::vector<Held>& table, int port) {
    size_t next = 0;
    int underWay = 0;
    int held = 0;
    auto begin = Clock::now();
    // Stops when every connection has settled or when kOpenDeadline passes, whichever comes first.
    while ((next < table.size() || underWay > 0) && secondsSince(begin) < kOpenDeadline) {
        while (next < table.size() && underWay < kConnectingAtOnce) {
            Held& h = table[next];
            h.fd = connectLoopback(port, true);
            if (h.fd < 0) {
                h.state = State::Failed;
            } else {
                // The table index travels in the event, so no lookup by descriptor is needed.
                poller.Add(h.fd, EPOLLOUT, static_cast<uint32_t>(next));
                ++underWay;
            }
            ++next;
        }
        int ready = poller.Wait(100);
        for (int e = 0; e < ready; ++e) {
            uint32_t index = poller.Event(e).data.u32;
            Held& h = table[index];
            uint32_t events = poller.Event(e).events;
            if (h.state == State::Connecting) {
                char byte = kEcho;
                // Writable means the connect finished. EPOLLERR means it was refused, and a short
                // send counts the same way.
                if ((events & EPOLLERR) || ::send(h.fd, &byte, 1, MSG_NOSIGNAL) != 1) {
                    h.state = State::Failed;
                    --underWay;
                    poller.Remove(h.fd);
                    continue;
                }
                h.state = State::Waiting;
                // EPOLLRDHUP also wakes the loop if the peer closes before echoing; recv then
                // returns 0 and the connection is marked failed.
                poller.Modify(h.fd, EPOLLIN | EPOLLRDHUP, index);
            } else if (h.state == State::Waiting) {
                char byte = 0;
                ssize_t received = ::recv(h.fd, &byte, 1, 0);
                if (received < 0 && errno == EAGAIN)
                    continue;
                --underWay;
                // A return of 0 (closed) and any error other than EAGAIN both count as failure.
                h.state = received == 1 ? State::Held : State::Failed;
                held += received == 1;
                // Settled connections leave the poller, so idle held ones cause no wakeups;
                // stopAndWait adds them back.
                poller.Remove(h.fd);
            }
        }
    }
    // Connections still in Connecting or Waiting at the deadline count as failed; their
    // descriptors stay open until runHold closes them.
    for (Held& h : table)
        if (h.state != State::Held && h.state != State::Failed)
            h.state = State::Failed;
    return held;
}

// Sends SIGTERM and waits until every held connection has seen its end.
void stopAndWait(Poller& poller, std::vector<Held>& table, int killPid, int held) {
    for (uint32_t i = 0; i < table.size(); ++i)
        if (table[i].state == State::Held)
            poller.Add(table[i].fd, EPOLLIN | EPOLLRDHUP, i);
    auto begin = Clock::now();
    // A negative pid signals the whole process group, as the stop workload's usage allows.
    if (::kill(killPid, SIGTERM) != 0)
        fail("kill");
    int ended = 0;
    double last = 0;
    while (ended < held && secondsSince(begin) < kEndDeadline) {
        int ready = poller.Wait(100);
        for (int e = 0; e < ready; ++e) {
            Held& h = table[poller.Event(e).data.u32];
            if (h.state != State::Held)
                continue;
            char byte;
            ssize_t received = ::recv(h.fd, &byte, 1, 0);
            // Incoming data or a spurious wakeup is not an end; only a return of 0 or a real error
            // counts.
            if (received > 0 || (received < 0 && errno == EAGAIN))
                continue;
            h.state = State::Ended;
            poller.Remove(h.fd);
            ++ended;
            last = secondsSince(begin);
        }
    }
    // stop_ms is the time of the last end, or the whole deadline when some connections never
    // ended.
    std::printf("ended=%d of=%d stop_ms=%.1f\n", ended, held,
                ended == held ? last * 1000 : kEndDeadline * 1000);
}

} // namespace

void runHold(int port, int count, int killPid) {
    Poller poller;
    std::vector<Held> table(static_cast<size_t>(count));
    auto begin = Clock::now();
    int held = openAll(poller, table, port);
    std::printf("held=%d failed=%d open_seconds=%.3f\n", held, count - held, secondsSince(begin));
    std::fflush(stdout);
    // A zero pid selects the hold workload.
    if (killPid != 0) {
        stopAndWait(poller, table, killPid, held);
    } else {
        std::string line;
        std::getline(std::cin, line);
    }
    for (Held& h : table)
        if (h.fd >= 0)
            ::close(h.fd);
}

} // namespace bench
