#pragma once
// A second, plainly written reading of the integer text rule, for the fuzz
// targets to compare the program's own against: spaces (and only spaces) may
// lead; then a decimal number with an optional sign, within 32 signed bits,
// or a hexadecimal one after "$", "x", "X", "0x" or "0X", without a sign,
// within 32 bits and taken as a bit pattern; nothing may follow.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace reference {

inline bool allOf(std::string_view text, std::string_view alphabet) {
    return text.find_first_not_of(alphabet) == std::string_view::npos;
}

inline std::string_view withoutLeadingZeros(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return digits;
}

inline std::optional<int32_t> readHex(std::string_view digits) {
    if (digits.empty() || !allOf(digits, "0123456789abcdefABCDEF"))
        return std::nullopt;
    digits = withoutLeadingZeros(digits);
    if (digits.size() > 8)
        return std::nullopt;
    const auto pattern =
        static_cast<uint32_t>(std::strtoul(std::string(digits).c_str(), nullptr, 16));
    return static_cast<int32_t>(pattern);
}

inline std::optional<int32_t> readDecimal(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    if (text.empty() || !allOf(text, "0123456789"))
        return std::nullopt;
    text = withoutLeadingZeros(text);
    if (text.size() > 10)
        return std::nullopt;
    long long value = std::strtoll(std::string(text).c_str(), nullptr, 10);
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

inline std::optional<int32_t> TryStrToInt(std::string_view text) {
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(start);
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        return readHex(text.substr(1));
    if (text.starts_with("0x") || text.starts_with("0X"))
        return readHex(text.substr(2));
    return readDecimal(text);
}

} // namespace reference
