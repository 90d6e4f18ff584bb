#include "rtl/Path.h"
#include "rtl/UserFolders.h"
#include "rtl/WidePath.h"

#include <filesystem>
#include <shlobj.h>
#include <system_error>
#include <windows.h>

namespace rtl {

std::string AccountHome() {
    wchar_t profile[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile)))
        return {};
    return Utf8Path(profile);
}

bool MakePrivateFolders(const std::string& folder) {
    if (folder.empty())
        return false;
    std::error_code error;
    std::filesystem::create_directories(FilePath(folder), error);
    return std::filesystem::is_directory(FilePath(folder), error);
}

} // namespace rtl
