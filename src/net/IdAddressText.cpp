#include "net/IdAddressText.h"

#include <array>

namespace IdLookup {
namespace {

using sockets::IpAddress;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<uint16_t> parseGroup(std::string_view digits) {
    if (digits.empty() || digits.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<uint16_t>(value);
}

// The groups before "::" and those after it (all of them when there is no
// "::"), each list in order; a dotted quad at the end counts as two groups.
struct Groups {
    std::array<uint16_t, 8> values{};
    int count = 0;
    int gap = -1; // where "::" stands, as a count of groups before it

    bool add(uint16_t value) {
        if (count == 8)
            return false;
        values[static_cast<size_t>(count++)] = value;
        return true;
    }
};

bool readGroups(std::string_view text, Groups& groups) {
    if (text.substr(0, 2) == "::") {
        groups.gap = 0;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        const size_t colon = text.find(':');
        const std::string_view part = text.substr(0, colon);
        if (colon == std::string_view::npos && part.find('.') != std::string_view::npos) {
            const auto quad = ParseDecimalAddress(part);
            return quad && groups.add(static_cast<uint16_t>(*quad >> 16)) &&
                   groups.add(static_cast<uint16_t>(*quad & 0xFFFF));
        }
        const auto group = parseGroup(part);
        if (!group || !groups.add(*group))
            return false;
        if (colon == std::string_view::npos)
            return true;
        text.remove_prefix(colon + 1);
        if (text.empty())
            return false; // a single colon at the end
        if (text.front() == ':') {
            if (groups.gap >= 0)
                return false; // "::" twice
            groups.gap = groups.count;
            text.remove_prefix(1);
        }
    }
    return true;
}

std::optional<IpAddress> parseIPv6(std::string_view text) {
    Groups groups;
    if (!readGroups(text, groups))
        return std::nullopt;
    // "::" stands for at least one zero group.
    if (groups.gap < 0 ? groups.count != 8 : groups.count > 7)
        return std::nullopt;
    std::array<uint16_t, 8> all{};
    const int before = groups.gap < 0 ? groups.count : groups.gap;
    const int after = groups.count - before;
    for (int i = 0; i < before; ++i)
        all[static_cast<size_t>(i)] = groups.values[static_cast<size_t>(i)];
    for (int i = 0; i < after; ++i)
        all[static_cast<size_t>(8 - after + i)] = groups.values[static_cast<size_t>(before + i)];
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(all[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(all[i] & 0xFF);
    }
    return IpAddress::V6(bytes);
}

std::string ipv6Text(const IpAddress& address) {
    if (const auto carried = address.CarriedV4())
        return "::ffff:" + AddressText(*carried);
    std::array<unsigned, 8> groups{};
    for (size_t i = 0; i < 8; ++i)
        groups[i] = (unsigned{address.bytes[2 * i]} << 8) | address.bytes[2 * i + 1];
    // The longest run of two or more zero groups (the first of equals) is "::".
    int runStart = -1, runLength = 0;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[static_cast<size_t>(j)] == 0)
            ++j;
        if (j - i > runLength && j - i >= 2) {
            runStart = i;
            runLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i == runStart) {
            text += "::";
            i += runLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':')
            text += ':';
        const unsigned group = groups[static_cast<size_t>(i)];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (group >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                text += kDigits[digit];
                started = true;
            }
        }
    }
    return text;
}

} // namespace

std::optional<uint32_t> ParseDecimalAddress(std::string_view text) {
    uint32_t address = 0;
    std::string_view rest = text;
    for (int part = 0; part < 4; ++part) {
        const size_t end = part < 3 ? rest.find('.') : rest.size();
        const std::string_view digits = rest.substr(0, end);
        if (end == std::string_view::npos || digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        unsigned value = 0;
        for (char c : digits)
            value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255)
            return std::nullopt;
        address = (address << 8) | value;
        rest.remove_prefix(part < 3 ? end + 1 : end);
    }
    return address;
}

std::string AddressText(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<IpAddress> ParseAddress(std::string_view text) {
    if (const auto quad = ParseDecimalAddress(text))
        return IpAddress::V4(*quad);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    return parseIPv6(text);
}

std::string AddressText(const IpAddress& address) {
    return address.IsV4() ? AddressText(address.V4Value()) : ipv6Text(address);
}

// Appended in order: GCC 12 at -O3 warns falsely of overlapping copies
// (-Wrestrict) for a literal put before a temporary string.
std::string HostText(const IpAddress& address) {
    if (address.IsV4())
        return AddressText(address);
    std::string text = "[";
    text += AddressText(address);
    text += ']';
    return text;
}

std::string EndpointText(const sockets::Endpoint& endpoint) {
    return HostText(endpoint.address) + ":" + std::to_string(endpoint.port);
}

std::string HostPortText(const std::string& host, const std::string& port) {
    const auto address = host.empty() || host.front() == '[' ? std::nullopt : ParseAddress(host);
    return (address && !address->IsV4() ? "[" + host + "]" : host) + ":" + port;
}

std::optional<sockets::Endpoint> ParseEndpoint(std::string_view text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    const std::string_view digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    unsigned port = 0;
    for (char c : digits)
        port = port * 10 + static_cast<unsigned>(c - '0');
    if (port > 0xFFFF)
        return std::nullopt;
    const bool bracketed = !host.empty() && host.front() == '[';
    auto address = ParseAddress(host);
    if (!address || address->IsV4() == bracketed)
        return std::nullopt;
    return sockets::Endpoint{*address, static_cast<uint16_t>(port)};
}

} // namespace IdLookup
