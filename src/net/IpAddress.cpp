#include "net/IpAddress.h"

#include <algorithm>

namespace sockets {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

} // namespace

IpAddress IpAddress::V4(uint32_t hostOrder) {
    IpAddress address;
    address.bytes[0] = static_cast<uint8_t>(hostOrder >> 24);
    address.bytes[1] = static_cast<uint8_t>(hostOrder >> 16);
    address.bytes[2] = static_cast<uint8_t>(hostOrder >> 8);
    address.bytes[3] = static_cast<uint8_t>(hostOrder);
    return address;
}

IpAddress IpAddress::V6(const std::array<uint8_t, 16>& bytes, uint32_t scope) {
    IpAddress address;
    address.family = Family::kIPv6;
    address.bytes = bytes;
    address.scope = scope;
    return address;
}

IpAddress IpAddress::Any(Family family) {
    return family == Family::kIPv4 ? V4(0) : V6({});
}

IpAddress IpAddress::Loopback(Family family) {
    if (family == Family::kIPv4)
        return V4(0x7F000001);
    std::array<uint8_t, 16> bytes{};
    bytes[15] = 1;
    return V6(bytes);
}

bool IpAddress::IsAny() const {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

uint32_t IpAddress::V4Value() const {
    if (!IsV4())
        return 0;
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           bytes[3];
}

std::optional<uint32_t> IpAddress::CarriedV4() const {
    if (IsV4())
        return V4Value();
    if (!std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin()))
        return std::nullopt;
    return (uint32_t{bytes[12]} << 24) | (uint32_t{bytes[13]} << 16) | (uint32_t{bytes[14]} << 8) |
           bytes[15];
}

} // namespace sockets
