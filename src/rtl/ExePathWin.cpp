// The wide call: a folder's name may hold letters that the code page lacks.

#include "rtl/Exception.h"
#include "rtl/ExePath.h"
#include "rtl/WidePath.h"

#include <windows.h>

namespace rtl {

std::string ExePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            throw Exception("Cannot find the program's own path.");
        if (n < path.size()) {
            path.resize(n);
            return Utf8Path(path);
        }
        path.resize(path.size() * 2);
    }
}

} // namespace rtl
