// The wide command line: a path given there may hold letters that the code
// page lacks, which main's argv has already lost.

#include "rtl/Arguments.h"
#include "rtl/WidePath.h"

#include <windows.h>

#include <shellapi.h>

namespace rtl {

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (!wide) {
        for (int i = 1; i < argc; ++i)
            arguments.emplace_back(argv[i]);
        return arguments;
    }
    for (int i = 1; i < count; ++i)
        arguments.push_back(Utf8Path(wide[i]));
    LocalFree(wide);
    return arguments;
}

} // namespace rtl
