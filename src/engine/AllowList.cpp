/*
 * Reads addresses and CIDR ranges by a strict rule and matches clients against them.
 * ParsePlainAddress refuses parts with a leading zero before the socket layer's decimal reader
 * sees the text, and ParsePlainIpAddress adds IPv6 without brackets. The list readers split on
 * commas, trim blanks around each item and fail as a whole on any item that does not read. Allows
 * compares a client's prefix bits with each range of its own family.
 */
#include "engine/AllowList.h"

#include "net/IdAddressText.h"

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    // The span runs from the first to the last non-blank character, so " a b " gives "a b" and
    // keeps the inner blank.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// One to three digits without a leading zero, at most max.
std::optional<unsigned> plainNumber(std::string_view digits, unsigned max) {
    // "08" and "00" are refused, while "0" alone passes because it is a single digit.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits.front() == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

int bitsOf(const sockets::IpAddress& address) {
    return address.IsV4() ? 32 : 128;
}

// Whether address and network (of one family) agree in their first prefix bits.
bool samePrefix(const sockets::IpAddress& address, const sockets::IpAddress& network, int prefix) {
    const size_t whole = static_cast<size_t>(prefix / 8);
    for (size_t i = 0; i < whole; ++i)
        if (address.bytes[i] != network.bytes[i])
            return false;
    // At prefix 32 or 128 the remainder is 0, and returning here keeps bytes[whole], one past the
    // last byte, from being read.
    const int rest = prefix % 8;
    if (rest == 0)
        return true;
    // For prefix 20, two whole bytes are compared above, and the remainder 4 gives mask 0xF0 for
    // the third byte.
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (address.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

// No bit set beyond the prefix.
bool isNetwork(const sockets::IpAddress& network, int prefix) {
    for (int bit = prefix; bit < bitsOf(network); ++bit)
        if (network.bytes[static_cast<size_t>(bit / 8)] & (0x80 >> (bit % 8)))
            return false;
    return true;
}

std::optional<AllowList::Range> parseRange(std::string_view item) {
    const size_t slash = item.find('/');
    const auto address = ParsePlainIpAddress(item.substr(0, slash));
    // An IPv6 item that carries an IPv4 address is refused, because Allows compares such clients
    // only against IPv4 ranges.
    if (!address || (!address->IsV4() && address->CarriedV4()))
        return std::nullopt;
    // Without a slash, substr(0, npos) is the whole item, and the range covers that single
    // address.
    AllowList::Range range{*address, bitsOf(*address)};
    if (slash != std::string_view::npos) {
        const auto prefix =
            plainNumber(item.substr(slash + 1), static_cast<unsigned>(bitsOf(*address)));
        if (!prefix)
            return std::nullopt;
        range.prefix = static_cast<int>(*prefix);
        if (!isNetwork(range.network, range.prefix))
            return std::nullopt;
    }
    return range;
}

} // namespace

// The socket layer's dotted quad, and no part with a leading zero.
std::optional<uint32_t> ParsePlainAddress(std::string_view text) {
    for (size_t at = 0; at + 1 < text.size(); ++at) {
        const bool partStart = at == 0 || text[at - 1] == '.';
        if (partStart && text[at] == '0' && text[at + 1] != '.')
            return std::nullopt;
    }
    return IdLookup::ParseDecimalAddress(std::string(text));
}

std::optional<sockets::IpAddress> ParsePlainIpAddress(std::string_view text) {
    if (const auto quad = ParsePlainAddress(text))
        return sockets::IpAddress::V4(*quad);
    if (!text.empty() && text.front() == '[')
        return std::nullopt; // brackets belong to an address with a port
    const auto address = IdLookup::ParseAddress(text);
    if (!address || address->IsV4())
        return std::nullopt; // an IPv4 text that is not plain
    return address;
}

std::optional<std::vector<sockets::IpAddress>> ParseListenAddresses(std::string_view text) {
    std::vector<sockets::IpAddress> addresses;
    // One address is read whole, blanks and all, as it always was; blanks
    // around the items of a list are the list's own.
    if (text.find(',') == std::string_view::npos) {
        const auto address = ParsePlainIpAddress(text);
        if (!address)
            return std::nullopt;
        return std::vector<sockets::IpAddress>{*address};
    }
    // Each pass reads the item up to the next comma, trimmed of blanks, and any item that does not
    // read fails the whole list.
    for (;;) {
        const size_t comma = text.find(',');
        const auto address = ParsePlainIpAddress(trimmed(text.substr(0, comma)));
        if (!address)
            return std::nullopt;
        addresses.push_back(*address);
        if (comma == std::string_view::npos)
            return addresses;
        text.remove_prefix(comma + 1);
    }
}

std::optional<AllowList> AllowList::Parse(std::string_view text) {
    AllowList list;
    // A text of blanks alone gives the empty list; beyond this check, every item between commas
    // must read as a range.
    if (trimmed(text).empty())
        return list;
    for (;;) {
        const size_t comma = text.find(',');
        const auto range = parseRange(trimmed(text.substr(0, comma)));
        if (!range)
            return std::nullopt;
        list.m_ranges.push_back(*range);
        if (comma == std::string_view::npos)
            return list;
        text.remove_prefix(comma + 1);
    }
}

bool AllowList::Allows(const sockets::IpAddress& address) const {
    const auto carried = address.CarriedV4();
    // A client carrying an IPv4 address in IPv6 form is matched as that IPv4 address.
    const sockets::IpAddress matched = carried ? sockets::IpAddress::V4(*carried) : address;
    for (const Range& range : m_ranges)
        if (range.network.family == matched.family &&
            samePrefix(matched, range.network, range.prefix))
            return true;
    return false;
}

bool AllowList::Allows(uint32_t address) const {
    return Allows(sockets::IpAddress::V4(address));
}

bool AllowList::Allows(const std::string& address) const {
    const auto value = ParsePlainIpAddress(address);
    return value && Allows(*value);
}
