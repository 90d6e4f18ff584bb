#pragma once
// IP addresses as the socket layer writes and reads them. An IPv4 address is
// four plain decimal numbers joined by dots ("127.0.0.1"); an IPv6 one is
// hexadecimal groups joined by colons, "::" for the longest run of zero
// groups ("::1", "2001:db8::5"), written in the one lower-case form that
// RFC 5952 recommends, and read with or without brackets ("[::1]"). An
// endpoint puts an IPv6 address in brackets before its port ("[::1]:5173").
// Any thread.
//
// This is not how a client's Host setting is read: there a dotted quad
// follows the integer text rule ("$7F.0.0.1", " 1. 2. 3. 4"), and whatever
// is no address goes to a name lookup (IdResolveHost.h). Here a text is an
// address or nothing (10049 where a socket gets it).

#include "net/IpAddress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace IdLookup {

// Four parts of one to three decimal digits each, each at most 255, and
// nothing else (no sign, no blank, no prefix); the empty text is no address.
std::optional<uint32_t> ParseDecimalAddress(std::string_view text);
std::string AddressText(uint32_t address);

// An IPv4 address as above, or an IPv6 address: up to eight groups of one to
// four hexadecimal digits, at most one "::", the last two groups optionally
// as a dotted quad ("::ffff:192.0.2.1"), the whole optionally in brackets.
// Nothing else: no blank, no zone index ("%eth0"), no prefix length.
std::optional<sockets::IpAddress> ParseAddress(std::string_view text);
// The address without brackets: "127.0.0.1", "::1", "::ffff:192.0.2.1".
std::string AddressText(const sockets::IpAddress& address);
// The address as the host part of an endpoint: an IPv6 one in brackets.
std::string HostText(const sockets::IpAddress& address);
// "127.0.0.1:80", "[::1]:5173".
std::string EndpointText(const sockets::Endpoint& endpoint);
// A host setting and a port as one text: the host as it was written ("name",
// "127.0.0.1", "[::1]"), except that an IPv6 address written without
// brackets gets them ("::1" gives "[::1]:5173").
std::string HostPortText(const std::string& host, const std::string& port);
// The reverse of EndpointText: an IPv6 address must be in brackets, the port
// is one to five decimal digits up to 65535.
std::optional<sockets::Endpoint> ParseEndpoint(std::string_view text);

} // namespace IdLookup
