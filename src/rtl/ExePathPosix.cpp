// The kernel's link to the running executable names the file itself, with
// every symbolic link on the way resolved.

#include "rtl/Exception.h"
#include "rtl/ExePath.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

// The kernel marks the link of an executable that was replaced on disk while
// it runs (a rebuild); the program still belongs where it was started.
constexpr std::string_view kDeletedMark = " (deleted)";

} // namespace

namespace rtl {

std::string ExePath() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) {
            throw Exception("Cannot find the program's own path. " +
                            std::system_category().message(errno));
        }
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    if (path.ends_with(kDeletedMark))
        path.resize(path.size() - kDeletedMark.size());
    return path;
}

} // namespace rtl
