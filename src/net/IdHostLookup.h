#pragma once
// Host names and addresses of the network layer: how a host text becomes the
// address that a client connects to, and the layer's one name lookup, which
// tests replace, so that no test sends a query to a name server. Any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace IdLookup {

// "LOCALHOST" in any case gives 127.0.0.1 without a lookup; a dotted quad is
// used as it stands (written back in plain decimal); the empty host is this
// machine (the address of its own name, else 127.0.0.1); anything else goes
// to the lookup. Raises EIdSocketError when a lookup fails.
std::string ResolveHost(const std::string& host);

// The text cut at its first three dots into four parts, each an integer from
// 0 to 255 by the integer text rule; so five numbers are no dotted quad.
std::optional<std::array<int, 4>> ParseDottedQuad(const std::string& text);
bool IsDottedQuad(const std::string& text);

// An address as four plain decimal numbers ("127.0.0.1"), both ways; the
// empty text is no address.
std::optional<uint32_t> AddressFromText(const std::string& text);
std::string AddressText(uint32_t address);

// A host name to the text of its first IPv4 address; raises EIdSocketError
// with the lookup's error number when the name is not found. It may block
// for as long as the resolver takes, and nothing can interrupt it.
using TLookup = std::function<std::string(const std::string& name)>;

// Looks name up through the current lookup.
std::string HostAddress(const std::string& name);

// This machine's own name; empty when the system gives none.
std::string LocalHostName();

// Makes lookup the current one and returns the one that it replaces; an
// empty function stands for the system's resolver. A lookup under way ends
// with the function that it started with.
TLookup Replace(TLookup lookup);

} // namespace IdLookup
