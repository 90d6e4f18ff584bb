/*
 * Counts the UDP datagrams a mapping drops and the clients AllowFrom refuses, and turns them into
 * occasional notices and "not allowed" log lines. TDatagramDrops says its count through
 * settings.Notice: Add counts and asks SayDue, and Due tells the caller when to call SayDue next.
 * TRefusedClients keeps one entry per refused address; Add writes an address's first line at once,
 * WriteDue writes the count of each ended interval, and WriteAll writes what is left at a stop.
 * Restart clears each for a new start.
 */
#include "engine/DatagramDrops.h"

#include "net/IdAddressText.h"

#include <algorithm>

void TDatagramDrops::Restart(std::string what, std::string why) {
    m_what = std::move(what);
    m_why = std::move(why);
    m_total = 0;
    m_unsaid = 0;
    m_said = false;
}

void TDatagramDrops::Add(Clock::time_point now, Clock::duration interval,
                         const TMappedPortSettings& settings) {
    ++m_total;
    ++m_unsaid;
    SayDue(now, interval, settings);
}

void TDatagramDrops::SayDue(Clock::time_point now, Clock::duration interval,
                            const TMappedPortSettings& settings) {
    if (m_unsaid == 0 || now < Due(interval))
        return;
    if (settings.Notice)
        settings.Notice(settings.MappingName + ": " + std::to_string(m_unsaid) + " " + m_what +
                        " dropped: " + m_why);
    m_unsaid = 0;
    m_lastSaid = now;
    m_said = true;
}

TDatagramDrops::Clock::time_point TDatagramDrops::Due(Clock::duration interval) const {
    if (m_unsaid == 0)
        return Clock::time_point::max();
    // Before the first notice this is min(), so the first drop is said at once; said at 5s with a
    // 10s interval, later drops wait until 15s.
    return m_said ? m_lastSaid + interval : Clock::time_point::min();
}

void TRefusedClients::Restart(size_t maxAddresses) {
    m_maxAddresses = maxAddresses;
    m_addresses.clear();
    m_earliest = Clock::time_point::max();
}

bool TRefusedClients::Add(const sockets::Endpoint& from, Clock::time_point now,
                          const TMappedPortSettings& settings) {
    const auto found = m_addresses.find(from.address);
    if (found != m_addresses.end()) {
        Address& address = found->second;
        // A count of zero means the last line was written; this datagram opens a new batch, so its
        // endpoint and wall-clock time begin the next line.
        if (address.count++ == 0) {
            address.first = from;
            address.began = std::chrono::system_clock::now();
        }
        return true;
    }
    if (m_addresses.size() >= m_maxAddresses)
        return false;
    Address address{from, std::chrono::system_clock::now(), now, 1};
    write(address, now, settings);
    // The first datagram was written at once with a count of 1, so the count restarts at zero and
    // only later datagrams go into the interval's line.
    address.count = 0;
    m_addresses.emplace(from.address, address);
    m_earliest = std::min(m_earliest, now);
    return true;
}

void TRefusedClients::WriteDue(Clock::time_point now, Clock::duration interval,
                               const TMappedPortSettings& settings) {
    if (now < Due(interval))
        return;
    m_earliest = Clock::time_point::max();
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        Address& address = it->second;
        // With a 10s interval and a first line at 0s, three more datagrams give one line of 3 at
        // 10s and a new interval; with none by 20s the address is forgotten.
        if (now - address.started >= interval) {
            if (address.count == 0) {
                it = m_addresses.erase(it);
                continue;
            }
            write(address, now, settings);
            address.count = 0;
            address.started = now;
        }
        m_earliest = std::min(m_earliest, address.started);
        ++it;
    }
}

void TRefusedClients::WriteAll(Clock::time_point now, const TMappedPortSettings& settings) {
    for (const auto& [ip, address] : m_addresses)
        if (address.count > 0)
            write(address, now, settings);
    m_addresses.clear();
    m_earliest = Clock::time_point::max();
}

TRefusedClients::Clock::time_point TRefusedClients::Due(Clock::duration interval) const {
    // max() is returned unchanged, so adding the interval cannot overflow.
    return m_earliest == Clock::time_point::max() ? m_earliest : m_earliest + interval;
}

// A refused client gets no flow and no lookup; its line counts datagrams,
// not bytes, since nothing of them was relayed.
void TRefusedClients::write(const Address& address, Clock::time_point now,
                            const TMappedPortSettings& settings) {
    if (!settings.Log)
        return;
    TConnectionRecord record;
    record.Began = address.began;
    record.Duration = now - address.started;
    record.Mapping = settings.MappingName;
    record.Client = IdLookup::EndpointText(address.first);
    record.ClientToTarget = address.count;
    record.End = TConnectionEnd::NotAllowed;
    settings.Log->Add(std::move(record));
}
