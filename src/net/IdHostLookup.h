#pragma once
// The network layer's one name lookup, which tests replace so that no test
// sends a query to a name server, and this machine's own name. Any thread.

#include <functional>
#include <string>

namespace IdLookup {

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
