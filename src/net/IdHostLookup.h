#pragma once
// The network layer's one name lookup, which tests replace so that no test
// sends a query to a name server, and this machine's own name. Any thread.

#include "net/IpAddress.h"

#include <functional>
#include <string>
#include <vector>

namespace IdLookup {

// A host name to every address of it, of both families, in the resolver's
// order, never empty; raises EIdSocketError with the lookup's error number
// when the name is not found. It may block for as long as the resolver
// takes, and nothing can interrupt it.
using TLookup = std::function<std::vector<sockets::IpAddress>(const std::string& name)>;

// Looks name up through the current lookup: every address.
std::vector<sockets::IpAddress> HostAddresses(const std::string& name);
// The text of the name's first IPv4 address, as the program has always
// looked a name up; a name without one is not found (11001).
std::string HostAddress(const std::string& name);

// This machine's own name; empty when the system gives none.
std::string LocalHostName();

// Makes lookup the current one and returns the one that it replaces; an
// empty function stands for the system's resolver. A lookup under way ends
// with the function that it started with.
TLookup Replace(TLookup lookup);

} // namespace IdLookup
