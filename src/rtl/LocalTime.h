#pragma once
// A moment of the system clock as the calendar reads it here and in UTC,
// from the system's thread-safe calls: one file per platform
// (LocalTimePosix.cpp, LocalTimeWin.cpp). Any thread.

#include <ctime>

namespace rtl {

// False when the system cannot break the moment down.
bool BrokenDownTime(std::time_t time, std::tm& local, std::tm& utc);

} // namespace rtl
