#include "engine/AllowList.h"

#include "net/IdAddressText.h"

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// One to three digits without a leading zero, at most max.
std::optional<unsigned> plainNumber(std::string_view digits, unsigned max) {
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

uint32_t maskOf(int prefix) {
    return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
}

std::optional<AllowList::Range> parseRange(std::string_view item) {
    const size_t slash = item.find('/');
    const auto address = ParsePlainAddress(item.substr(0, slash));
    if (!address)
        return std::nullopt;
    AllowList::Range range{*address, 32};
    if (slash != std::string_view::npos) {
        const auto prefix = plainNumber(item.substr(slash + 1), 32);
        if (!prefix)
            return std::nullopt;
        range.prefix = static_cast<int>(*prefix);
        if ((range.network & ~maskOf(range.prefix)) != 0)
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

std::optional<AllowList> AllowList::Parse(std::string_view text) {
    AllowList list;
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

bool AllowList::Allows(uint32_t address) const {
    for (const Range& range : m_ranges)
        if ((address & maskOf(range.prefix)) == range.network)
            return true;
    return false;
}

bool AllowList::Allows(const std::string& address) const {
    const auto value = ParsePlainAddress(address);
    return value && Allows(*value);
}
