#include "rtl/Path.h"

namespace rtl {

std::filesystem::path FilePath(const std::string& path) {
    return std::filesystem::path(path);
}

std::string PathText(const std::filesystem::path& path) {
    return path.string();
}

std::string ShownPath(const std::string& path) {
    return path;
}

} // namespace rtl
