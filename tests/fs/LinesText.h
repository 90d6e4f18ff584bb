#pragma once
// The bytes that the program's line writer makes of the lines, each ended by
// CR LF, for the tests of the file replacement.

#include <initializer_list>
#include <string>

inline std::string linesText(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}
