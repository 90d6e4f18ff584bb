#pragma once
// An IPv4 address as the socket layer writes and reads it: four plain
// decimal numbers joined by dots ("127.0.0.1"), the form that AddressText
// writes and the system's resolver answers in. Any thread.
//
// This is not how a client's Host setting is read: there a dotted quad
// follows the integer text rule ("$7F.0.0.1", " 1. 2. 3. 4"), and whatever
// is no quad goes to a name lookup (IdResolveHost.h). Here a text is an
// address or nothing (10049 where a socket gets it).

#include <cstdint>
#include <optional>
#include <string>

namespace IdLookup {

// Four parts of one to three decimal digits each, each at most 255, and
// nothing else (no sign, no blank, no prefix); the empty text is no address.
std::optional<uint32_t> ParseDecimalAddress(const std::string& text);
std::string AddressText(uint32_t address);

} // namespace IdLookup
