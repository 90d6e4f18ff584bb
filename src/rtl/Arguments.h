#pragma once
// The program's command-line arguments as the program holds texts that may be
// paths (rtl/Path.h): on Windows read again through the wide call, since
// main's argv is in the code page and would lose the letters that it lacks;
// elsewhere argv as it is. One file per platform (ArgumentsPosix.cpp,
// ArgumentsWin.cpp). Main thread.

#include <string>
#include <vector>

namespace rtl {

// The arguments after the program's name.
std::vector<std::string> ProgramArguments(int argc, const char* const* argv);

} // namespace rtl
