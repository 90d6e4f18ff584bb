#pragma once
// A mapping's settings as the program runs it: one value, made once from
// the mapping's record and checked then, which a server takes whole
// (TMappingServer::SetMappingSettings), the reload compares, and the status
// pairs by its endpoint. Never changed once made; any thread may read it.

#include "engine/AllowList.h"
#include "net/IpAddress.h"

#include <cstdint>
#include <string>
#include <vector>

struct TMappingSettings {
    static constexpr int32_t kDefaultIdleSeconds = 60;

    std::string Name;
    bool Enabled = false;   // the user's choice, not whether the server runs
    bool Datagrams = false; // UDP; otherwise TCP
    // The port as the file gives it; the server listens on its low 16 bits.
    int32_t Port = 0;
    std::vector<sockets::IpAddress> ListenAddresses; // empty: every local IPv4 address
    // ListenAddress as the file gives it: an edit of it is a change of the
    // mapping even where the addresses stay.
    std::string ListenAddressText;
    // Where it listens, as the status and the pairing of mappings name it:
    // EndpointText, or for a list of addresses that could not be read, that
    // list as written.
    std::string Endpoint;
    std::string MappedHost;
    int32_t MappedPort = 0; // as given; the relay connects to its low 16 bits
    AllowList AllowFrom;    // empty: everyone
    // AllowFrom as the file gives it, for the lines that say who may connect.
    std::string AllowFromText;
    // A datagram flow's end after this long without a datagram; a stream
    // mapping does not read it and keeps the default.
    int32_t IdleSeconds = kDefaultIdleSeconds;

    // Equal when a server runs the two alike and the file wrote them alike:
    // the endpoint stands for the protocol, the addresses and the port, which
    // counts by its low 16 bits.
    friend bool operator==(const TMappingSettings& a, const TMappingSettings& b);
};

// What differs between two values of one mapping, as the lines of a reload
// name it. Target: the host or the port that the relay connects to; Access:
// AllowFrom as written; IdleTime: a datagram mapping's idle time.
struct TMappingChanges {
    bool Name = false;
    bool Enabled = false;
    bool Endpoint = false;
    bool Target = false;
    bool Access = false;
    bool IdleTime = false;
};
TMappingChanges ChangesBetween(const TMappingSettings& was, const TMappingSettings& now);

// "udp 127.0.0.1:53, [::1]:53", "0.0.0.0:8080": the protocol of a datagram
// mapping, then each address (none: 0.0.0.0) with the port's low 16 bits.
std::string EndpointText(bool datagrams, const std::vector<sockets::IpAddress>& addresses,
                         int32_t port);

// "host:80", "[::1]:80": the target, with the port's low 16 bits.
std::string TargetText(const TMappingSettings& settings);

// The port's low 16 bits, as a server takes a port.
std::string PortNumberText(int32_t port);
