#pragma once
// A text from the mapping file (a mapping's name) as the program writes it
// into a line of its own output: the connection log, the lines without the
// window; and the write of such a line. Any thread.

#include <ostream>
#include <string>
#include <string_view>

namespace rtl {

// Every control character becomes one space: C0 (NUL, tab, line breaks,
// ESC...), DEL, and the C1 controls U+0080 to U+009F written in UTF-8 (the
// next line U+0085 among them). A name must neither break a line, shift a
// log's columns nor move a terminal's cursor.
std::string ControlsAsSpaces(std::string_view text);

// Writes text and its line end in one piece and flushes, so that a line
// that another thread writes to the same stream (standard error is shared
// by the program's lines and the connection log's complaints) falls before
// or after it, never into it.
void WriteLine(std::ostream& out, std::string_view text);

} // namespace rtl
