#pragma once
// Paths as the program holds them: 8-bit texts, on Windows in UTF-8 (turned
// into the system's UTF-16 at each call, so that a folder may hold any
// letter), elsewhere the system's own bytes. Any thread.

#include <filesystem>
#include <string>

// The characters that end a folder name in a path: the slash, and on
// Windows also the backslash and the drive colon.
#ifdef _WIN32
inline constexpr const char* kPathDelimiters = "\\/:";
#else
inline constexpr const char* kPathDelimiters = "/";
#endif

namespace rtl {

// The path as the standard library's file calls take it.
std::filesystem::path FilePath(const std::string& path);

// A path of the standard library as the program holds it.
std::string PathText(const std::filesystem::path& path);

// A path for a message text, which is in the system's 8-bit code page like
// every other text of the program: on Windows a letter that the code page
// lacks is shown as "?"; elsewhere the path as it is.
std::string ShownPath(const std::string& path);

} // namespace rtl
