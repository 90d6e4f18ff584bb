#pragma once
// The one rule by which the program reads an integer from text (port fields,
// integer values of the mapping file, the parts of a dotted IPv4 address), and
// the one way it writes one back. Pure functions: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// Leading spaces (only ' ') are skipped; nothing may follow the number.
// Decimal: optional '+'/'-' then digits, within the 32-bit signed range.
// Hexadecimal: "$", "x", "X", "0x" or "0X" without a sign, then hex digits
// whose value fits in 32 bits, taken as a 32-bit pattern.
std::optional<int32_t> TryStrToInt(std::string_view text);

// As TryStrToInt, but a rejected text raises EConvertError with
// "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);

// Decimal, a leading '-' when negative, no grouping.
std::string IntToStr(int64_t value);

} // namespace rtl
