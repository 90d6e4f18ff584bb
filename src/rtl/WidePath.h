#pragma once
// Windows only: the program's UTF-8 paths and the system's UTF-16 ones. Any
// thread.

#include <string>

namespace rtl {

// A UTF-8 path as the wide-character calls take it; a byte that is not
// UTF-8 becomes the replacement character.
std::wstring WidePath(const std::string& path);

// A path of the system's wide-character calls in UTF-8.
std::string Utf8Path(const std::wstring& path);

} // namespace rtl
