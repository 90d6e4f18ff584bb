#pragma once
// A line list from the lines given, for the tests of the file writing.

#include "ini/StringList.h"

#include <initializer_list>

inline TStringList linesOf(std::initializer_list<const char*> lines) {
    TStringList list;
    for (const char* line : lines)
        list.Add(line);
    return list;
}
