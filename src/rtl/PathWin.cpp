#include "rtl/Path.h"
#include "rtl/WidePath.h"

#include <windows.h>

namespace rtl {

std::wstring WidePath(const std::string& path) {
    if (path.empty())
        return {};
    const int size = static_cast<int>(path.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8Path(const std::wstring& path) {
    if (path.empty())
        return {};
    const int size = static_cast<int>(path.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, path.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

// No best fit: a letter shown as a similar one ("L" for "Ł") would name
// another folder. A system whose code page is UTF-8 reads the path as the
// program holds it (WideCharToMultiByte takes no such flag for UTF-8, and
// would fail); so does any other that cannot convert it.
std::string ShownPath(const std::string& path) {
    const std::wstring wide = WidePath(path);
    if (wide.empty() || GetACP() == CP_UTF8)
        return path;
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr,
                                           0, nullptr, nullptr);
    if (length <= 0)
        return path;
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, text.data(), length,
                        nullptr, nullptr);
    return text;
}

std::filesystem::path FilePath(const std::string& path) {
    return std::filesystem::path(WidePath(path));
}

std::string PathText(const std::filesystem::path& path) {
    return Utf8Path(path.wstring());
}

} // namespace rtl
