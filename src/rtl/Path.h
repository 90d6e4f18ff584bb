#pragma once
// The characters that end a folder name in a path: the slash, and on
// Windows also the backslash and the drive colon. Any thread.

#ifdef _WIN32
inline constexpr const char* kPathDelimiters = "\\/:";
#else
inline constexpr const char* kPathDelimiters = "/";
#endif
