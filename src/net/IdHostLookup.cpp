#include "net/IdHostLookup.h"

#include "net/IdException.h"
#include "net/IdSocketErrors.h"
#include "net/SocketsOps.h"
#include "rtl/IntText.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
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

struct Current {
    std::mutex lock;
    std::shared_ptr<const TLookup> lookup; // guarded by lock; empty: the system's
};

// Never freed: a connection thread that outlived its server may still be
// in a lookup while the process ends.
Current& current() {
    static Current* state = new Current;
    return *state;
}

} // namespace

std::optional<std::array<int, 4>> ParseDottedQuad(const std::string& text) {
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
    return ParseDottedQuad(text).has_value();
}

std::string ResolveHost(const std::string& host) {
    if (equalsIgnoringCase(host, "LOCALHOST"))
        return "127.0.0.1";
    // The four numbers as the integer text rule reads them, so that "010" is
    // ten and "$7F" is 127, as everywhere else in the program.
    if (auto quad = ParseDottedQuad(host))
        return AddressText((uint32_t(quad->at(0)) << 24) | (uint32_t(quad->at(1)) << 16) |
                           (uint32_t(quad->at(2)) << 8) | uint32_t(quad->at(3)));
    if (host.empty())
        return thisMachine();
    return HostAddress(host);
}

std::optional<uint32_t> AddressFromText(const std::string& text) {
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

std::string HostAddress(const std::string& name) {
    std::shared_ptr<const TLookup> lookup;
    {
        std::lock_guard lock(current().lock);
        lookup = current().lookup;
    }
    if (lookup)
        return (*lookup)(name);
    TIdStackRef stack; // the system's socket library, for as long as this takes
    return sockets::lookUpIPv4(name);
}

std::string LocalHostName() {
    TIdStackRef stack;
    return sockets::hostName();
}

TLookup Replace(TLookup lookup) {
    auto next = lookup ? std::make_shared<const TLookup>(std::move(lookup)) : nullptr;
    std::shared_ptr<const TLookup> previous;
    {
        std::lock_guard lock(current().lock);
        previous.swap(current().lookup);
        current().lookup = std::move(next);
    }
    return previous ? *previous : TLookup{};
}

} // namespace IdLookup
