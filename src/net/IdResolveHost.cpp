#include "net/IdResolveHost.h"

#include "net/IdAddressText.h"
#include "net/IdException.h"
#include "net/IdHostLookup.h"
#include "rtl/IntText.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace IdLookup {
namespace {

bool equalsIgnoringCase(const std::string& text, std::string_view word) {
    return std::equal(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == b;
    });
}

// The empty host is this machine, as a lookup of the empty name answers on
// the platform the program comes from: the first IPv4 address of the
// machine's own name, or the loopback address when that name gives none.
// The empty name itself is never looked up: each system answers it its own
// way (glibc fails, Windows gives the machine's addresses, Wine 127.0.0.1).
std::string thisMachine() {
    std::string ownName = LocalHostName();
    if (!ownName.empty()) {
        try {
            return HostAddress(ownName);
        } catch (const EIdSocketError&) {
        }
    }
    return "127.0.0.1";
}

} // namespace

std::optional<std::array<int, 4>> ParseIntTextQuad(const std::string& text) {
    std::array<int, 4> parts{};
    std::string_view rest = text;
    for (int part = 0; part < 4; ++part) {
        size_t dot = part < 3 ? rest.find('.') : std::string_view::npos;
        if (part < 3 && dot == std::string_view::npos)
            return std::nullopt;
        std::optional<int32_t> value = rtl::TryStrToInt(rest.substr(0, dot));
        if (!value || *value < 0 || *value > 255)
            return std::nullopt;
        parts[static_cast<size_t>(part)] = *value;
        if (part < 3)
            rest.remove_prefix(dot + 1);
    }
    return parts;
}

bool IsDottedQuad(const std::string& text) {
    return ParseIntTextQuad(text).has_value();
}

bool IsHostText(const std::string& host) {
    if (host.find_first_of("[]") == std::string::npos)
        return true;
    if (host.front() != '[' || host.back() != ']')
        return false;
    const std::optional<sockets::IpAddress> address = ParseAddress(host);
    return address && !address->IsV4();
}

std::vector<sockets::IpAddress> ResolveHostAll(const std::string& host) {
    using sockets::Family;
    using sockets::IpAddress;
    if (equalsIgnoringCase(host, "LOCALHOST"))
        return {IpAddress::Loopback(Family::kIPv4), IpAddress::Loopback(Family::kIPv6)};
    if (auto quad = ParseIntTextQuad(host))
        return {IpAddress::V4((uint32_t(quad->at(0)) << 24) | (uint32_t(quad->at(1)) << 16) |
                              (uint32_t(quad->at(2)) << 8) | uint32_t(quad->at(3)))};
    if (auto address = ParseAddress(host))
        return {*address};
    if (host.empty())
        return {*ParseAddress(thisMachine())};
    std::vector<IpAddress> all = HostAddresses(host);
    // The first IPv4 address leads, as the lookup of IPv4 alone gave it.
    const auto firstV4 =
        std::find_if(all.begin(), all.end(), [](const IpAddress& a) { return a.IsV4(); });
    if (firstV4 != all.end())
        std::rotate(all.begin(), firstV4, firstV4 + 1);
    return all;
}

std::string ResolveHost(const std::string& host) {
    return AddressText(ResolveHostAll(host).front());
}

} // namespace IdLookup
