#pragma once
// Who may connect to a mapping: a list of IPv4 addresses and CIDR ranges,
// read from text by a rule stricter than the rest of the program's (see
// AllowList::Parse). Immutable once made, so any thread may ask it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A dotted quad written plainly: four decimal numbers from 0 to 255, each
// one to three digits without a sign and without a leading zero ("0" itself
// is fine), joined by single dots, with nothing before or after. So
// "010.0.0.1" (octal to some tools), "0x7f.0.0.1", "+1.2.3.4", "1.2.3" and
// " 1.2.3.4" are no address here. The address comes in host byte order.
std::optional<uint32_t> ParsePlainAddress(std::string_view text);

class AllowList {
  public:
    struct Range {
        uint32_t network = 0; // host byte order; no bit beyond the prefix
        int prefix = 32;      // 0 (every address) to 32 (one address)
    };

    // Comma-separated items, each an address ("192.168.1.5", the same as
    // "/32") or a range ("192.168.1.0/24"), with spaces and tabs around an
    // item ignored. Nothing else is read: an empty item (",," or a trailing
    // comma), a blank inside an item, a prefix above 32 or written with a
    // sign or a leading zero, and a range whose address has bits set beyond
    // its prefix ("192.168.1.5/24": the host or the network?) make the whole
    // text unreadable, and nullopt comes back. "0.0.0.0/0" allows everyone,
    // as written. The empty text gives an empty list, which the caller
    // decides about (a mapping takes it as no restriction).
    static std::optional<AllowList> Parse(std::string_view text);

    bool Empty() const { return m_ranges.empty(); }
    const std::vector<Range>& Ranges() const { return m_ranges; }

    // Whether the address (host byte order) lies in one of the ranges.
    bool Allows(uint32_t address) const;
    // The same for an address as text; a text that is no plain dotted quad
    // is never allowed.
    bool Allows(const std::string& address) const;

  private:
    std::vector<Range> m_ranges;
};
