#include "net/IdAddressText.h"

#include <string_view>

namespace IdLookup {

std::optional<uint32_t> ParseDecimalAddress(const std::string& text) {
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

} // namespace IdLookup
