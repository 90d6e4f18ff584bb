#pragma once
// The running executable's full path, as the program holds paths
// (rtl/Path.h), from the system: one file per platform (ExePathPosix.cpp,
// ExePathWin.cpp). Any thread.

#include <string>

namespace rtl {

// Raises rtl::Exception when the system cannot tell.
std::string ExePath();

} // namespace rtl
