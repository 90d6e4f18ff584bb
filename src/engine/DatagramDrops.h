#pragma once
// What a UDP mapping tells of the datagrams that it does not relay, without
// a line or a notice for each one (a forged source costs its sender
// nothing): counts said at most once per interval while there is something
// to say, and the clients that AllowFrom refuses, one line per address and
// interval. The listener's thread only, unless a call says otherwise.

#include "engine/MappingServer.h"
#include "net/IpAddress.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

// Datagrams dropped for one reason, said as "<name>: <count> <what>
// dropped: <why>": the first at once, the rest when the interval since the
// last notice has passed.
class TDatagramDrops {
  public:
    using Clock = std::chrono::steady_clock;

    // A new start: nothing counted, nothing said; what and why as above.
    void Restart(std::string what, std::string why);
    // One more dropped datagram; said at once when it may be.
    void Add(Clock::time_point now, Clock::duration interval, const TMappedPortSettings& settings);
    // Says what is not yet said when its time has come.
    void SayDue(Clock::time_point now, Clock::duration interval,
                const TMappedPortSettings& settings);
    // When SayDue next has something to say; max() when nothing waits.
    Clock::time_point Due(Clock::duration interval) const;
    // Any thread: the datagrams dropped since the start.
    uint64_t Total() const { return m_total.load(); }

  private:
    std::string m_what;
    std::string m_why;
    std::atomic<uint64_t> m_total{0};
    uint64_t m_unsaid = 0;
    bool m_said = false;
    Clock::time_point m_lastSaid{};
};

// The clients that AllowFrom refuses, by address (whatever the port): the
// first datagram of an address writes a "not allowed" line at once; those
// that follow within the interval are counted and written as one line when
// it ends, with the count of datagrams in the bytes column. Beyond
// MaxAddresses at once a datagram of a new address is counted in Unlisted
// instead.
class TRefusedClients {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxAddresses = 4096;

    void Restart(size_t maxAddresses);
    // false when the table is full and the datagram was not taken.
    bool Add(const sockets::Endpoint& from, Clock::time_point now,
             const TMappedPortSettings& settings);
    // The lines of the intervals that have ended; an address without a
    // datagram in its last interval is forgotten.
    void WriteDue(Clock::time_point now, Clock::duration interval,
                  const TMappedPortSettings& settings);
    // Every count not yet written, at the stop; the table is emptied.
    void WriteAll(Clock::time_point now, const TMappedPortSettings& settings);
    Clock::time_point Due(Clock::duration interval) const;

  private:
    struct Address {
        sockets::Endpoint first;                     // the client of the interval's first datagram
        std::chrono::system_clock::time_point began; // and its time
        Clock::time_point started;                   // the interval's beginning
        uint64_t count = 0;                          // datagrams not yet written
    };
    static void write(const Address& address, Clock::time_point now,
                      const TMappedPortSettings& settings);

    size_t m_maxAddresses = kMaxAddresses;
    std::map<sockets::IpAddress, Address> m_addresses;
    Clock::time_point m_earliest = Clock::time_point::max(); // the oldest interval's beginning
};
