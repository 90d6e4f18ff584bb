#pragma once
// An IP address of either family and an endpoint (address and port), the one
// type that every layer above the system's calls passes around: compared here
// and written as text in IdAddressText.h, so that nothing above branches on
// the family. Plain values; any thread.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>

namespace sockets {

enum class Family : uint8_t { kIPv4, kIPv6 };

struct IpAddress {
    Family family = Family::kIPv4;
    // In network order; an IPv4 address fills the first four, the rest stay 0.
    std::array<uint8_t, 16> bytes{};
    // The IPv6 zone (interface index) that the system gave with an address of
    // a link, so that an address read from a socket goes back to it unchanged;
    // 0 for none. Never part of the text.
    uint32_t scope = 0;

    static IpAddress V4(uint32_t hostOrder);
    static IpAddress V6(const std::array<uint8_t, 16>& bytes, uint32_t scope = 0);
    // Every local address of the family (0.0.0.0, ::) and the loopback one
    // (127.0.0.1, ::1).
    static IpAddress Any(Family family);
    static IpAddress Loopback(Family family);

    bool IsV4() const { return family == Family::kIPv4; }
    bool IsAny() const;
    // An IPv4 address in host byte order; 0 for an IPv6 one.
    uint32_t V4Value() const;
    // The IPv4 address that this one is, or that an IPv4-mapped IPv6 address
    // (::ffff:a.b.c.d) carries: how a client is matched in its own family.
    std::optional<uint32_t> CarriedV4() const;

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
    friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

struct Endpoint {
    IpAddress address; // by default 0.0.0.0: every local IPv4 address
    uint16_t port = 0;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
    friend auto operator<=>(const Endpoint&, const Endpoint&) = default;
};

} // namespace sockets
