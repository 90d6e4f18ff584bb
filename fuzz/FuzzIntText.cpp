// Feeds arbitrary bytes to the integer text rule and compares every verdict
// and value with the plainly written reading in ReferenceIntText.h. Also: the
// raising form agrees and says the fixed message, and every accepted value
// reads back the same from its decimal text.

#include "ReferenceIntText.h"
#include "rtl/Exception.h"
#include "rtl/IntText.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void check(bool holds) {
    if (!holds)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> value = rtl::TryStrToInt(text);
    check(value == reference::TryStrToInt(text));
    try {
        check(rtl::StrToInt(text) == value.value());
    } catch (const rtl::EConvertError& e) {
        // what() is a C string: a NUL in the text ends the message there.
        const std::string message = "'" + text + "' is not a valid integer value";
        check(!value && e.what() == message.substr(0, message.find('\0')));
    }
    if (value)
        check(rtl::TryStrToInt(rtl::IntToStr(*value)) == value);
    return 0;
}
