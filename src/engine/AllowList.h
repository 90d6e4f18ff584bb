#pragma once
// Who may connect to a mapping: a list of IPv4 and IPv6 addresses and CIDR
// ranges, read from text by a rule stricter than the rest of the program's
// (see AllowList::Parse); and the list of addresses that a mapping listens
// on, read by the same rule. Immutable once made, so any thread may ask it.

#include "net/IpAddress.h"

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
// A plain dotted quad as above, or an IPv6 address as the socket layer reads
// it (IdAddressText.h) without brackets: "::1", "2001:db8::5",
// "::ffff:192.0.2.1". No zone index ("%eth0"), no prefix.
std::optional<sockets::IpAddress> ParsePlainIpAddress(std::string_view text);
// A mapping's ListenAddress: one plain address of either family, nothing
// around it, or a comma-separated list of them ("0.0.0.0, ::",
// "127.0.0.1, ::1") with spaces and tabs around an item ignored, in the
// order given; nullopt for an empty item or anything that is no plain
// address, and for the empty text.
std::optional<std::vector<sockets::IpAddress>> ParseListenAddresses(std::string_view text);

class AllowList {
  public:
    struct Range {
        sockets::IpAddress network; // no bit beyond the prefix
        int prefix = 32;            // 0 (every address of its family) to 32 or 128 (one)
    };

    // Comma-separated items, each an address ("192.168.1.5", the same as
    // "/32"; "::1", the same as "/128") or a range ("192.168.1.0/24",
    // "fd00::/8"), with spaces and tabs around an item ignored. Nothing else
    // is read: an empty item (",," or a trailing comma), a blank inside an
    // item, a prefix above its family's bits or written with a sign or a
    // leading zero, a range whose address has bits set beyond its prefix
    // ("192.168.1.5/24": the host or the network?), an IPv6 address in
    // brackets or with a zone index, and an IPv4-mapped IPv6 item
    // ("::ffff:10.0.0.0/104": such a client is matched as its IPv4 address,
    // so the IPv4 form is the one to write) make the whole text unreadable,
    // and nullopt comes back. "0.0.0.0/0" allows every IPv4 client and
    // "::/0" every IPv6 one, as written. The empty text gives an empty list,
    // which the caller decides about (a mapping takes it as no restriction).
    static std::optional<AllowList> Parse(std::string_view text);

    bool Empty() const { return m_ranges.empty(); }
    const std::vector<Range>& Ranges() const { return m_ranges; }

    // Whether the address lies in one of the ranges of its own family. An
    // IPv4-mapped IPv6 address is matched as the IPv4 address it carries,
    // against the IPv4 ranges alone: never a way around an IPv4 list.
    bool Allows(const sockets::IpAddress& address) const;
    // The same for an IPv4 address in host byte order.
    bool Allows(uint32_t address) const;
    // The same for an address as text; a text that is no plain address is
    // never allowed.
    bool Allows(const std::string& address) const;

  private:
    std::vector<Range> m_ranges;
};
