#pragma once
// How a client's Host setting becomes the address that it connects to: the
// word LOCALHOST, a dotted quad read by the integer text rule, the empty
// host, or else a name lookup (IdHostLookup.h). Any thread.

#include "net/IpAddress.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace IdLookup {

// "LOCALHOST" in any case gives 127.0.0.1 without a lookup; a dotted quad is
// used as it stands (written back in plain decimal); an IPv6 address, with
// or without brackets, too; the empty host is this machine (the address of
// its own name, else 127.0.0.1); anything else goes to the lookup. Raises
// EIdSocketError when a lookup fails.
std::string ResolveHost(const std::string& host);

// Every address that a connect to host may try, in the order to try them:
// first the one that ResolveHost gives (a name's first IPv4 address; a name
// with none, its first address), then the rest of the lookup's answer in the
// resolver's order, both families alike; "LOCALHOST" adds ::1 after
// 127.0.0.1, still without a lookup. An address, or the empty host, is one.
// Raises EIdSocketError when a lookup fails.
std::vector<sockets::IpAddress> ResolveHostAll(const std::string& host);

// Whether a Host text can be taken as it is written: brackets only around a
// whole IPv6 address ("[::1]"). Any other bracket ("[::1", "::1]",
// "[name]") makes a text that is no address and no name that a lookup could
// answer.
bool IsHostText(const std::string& host);

// A Host text as a dotted quad: the text cut at its first three dots into
// four parts, each an integer from 0 to 255 by the integer text rule, so
// that "010" is ten, "$7F" is 127 and a leading space is skipped, as
// everywhere else in the program; five numbers are no dotted quad. (The
// socket layer's own, stricter reading is ParseDecimalAddress.)
std::optional<std::array<int, 4>> ParseIntTextQuad(const std::string& text);
bool IsDottedQuad(const std::string& text);

} // namespace IdLookup
