#pragma once
// A text up to its first line break (CR or LF): what a single-line field
// shows and what a line of the mapping file can hold. Any thread.

#include <string_view>

namespace rtl {

inline std::string_view FirstLine(std::string_view text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

} // namespace rtl
