#pragma once
// A text from the mapping file (a mapping's name) as the program writes it
// into a line of its own output: the connection log, the lines without the
// window. Pure function: any thread.

#include <string>
#include <string_view>

namespace rtl {

// Every control character becomes one space: C0 (NUL, tab, line breaks,
// ESC...), DEL, and the C1 controls U+0080 to U+009F written in UTF-8 (the
// next line U+0085 among them). A name must neither break a line, shift a
// log's columns nor move a terminal's cursor.
std::string ControlsAsSpaces(std::string_view text);

} // namespace rtl
