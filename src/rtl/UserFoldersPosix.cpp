#include "rtl/UserFolders.h"

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace rtl {

std::string AccountHome() {
    // The entry's texts live in the buffer; its size is the system's hint,
    // doubled while the entry does not fit.
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found || !found->pw_dir)
            return {};
        return found->pw_dir;
    }
}

bool MakePrivateFolders(const std::string& folder) {
    struct stat status {};
    if (folder.empty() || stat(folder.c_str(), &status) == 0)
        return !folder.empty() && S_ISDIR(status.st_mode);
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 &&
        !MakePrivateFolders(folder.substr(0, slash)))
        return false;
    // made private at once: never a moment at the umask's wider mode
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace rtl
