#pragma once
// How a client's Host setting becomes the address that it connects to: the
// word LOCALHOST, a dotted quad read by the integer text rule, the empty
// host, or else a name lookup (IdHostLookup.h). Any thread.

#include <array>
#include <optional>
#include <string>

namespace IdLookup {

// "LOCALHOST" in any case gives 127.0.0.1 without a lookup; a dotted quad is
// used as it stands (written back in plain decimal); the empty host is this
// machine (the address of its own name, else 127.0.0.1); anything else goes
// to the lookup. Raises EIdSocketError when a lookup fails.
std::string ResolveHost(const std::string& host);

// A Host text as a dotted quad: the text cut at its first three dots into
// four parts, each an integer from 0 to 255 by the integer text rule, so
// that "010" is ten, "$7F" is 127 and a leading space is skipped, as
// everywhere else in the program; five numbers are no dotted quad. (The
// socket layer's own, stricter reading is ParseDecimalAddress.)
std::optional<std::array<int, 4>> ParseIntTextQuad(const std::string& text);
bool IsDottedQuad(const std::string& text);

} // namespace IdLookup
