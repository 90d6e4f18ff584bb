#include "rtl/RuntimeFolder.h"

#include "rtl/Exception.h"

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace rtl {

namespace {

// The user's home folder as the account database has it: the environment's
// $HOME may be another user's (su without a login) or missing (cron).
std::string homeOf(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry = {};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        entry.pw_dir == nullptr || entry.pw_dir[0] != '/')
        throw Exception("The account database has no home folder for the user id " +
                        std::to_string(uid) + ".");
    std::string home = entry.pw_dir;
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home == "/" ? std::string() : home;
}

// Each missing folder of the path, the deepest last, made for the user alone.
void makeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            throw Exception("Cannot create the folder \"" + parent + "\".");
    }
}

} // namespace

bool IsPrivateFolder(const std::string& path, unsigned long uid) {
    struct stat status = {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == uid &&
           (status.st_mode & 0777) == 0700;
}

void MakePrivateFolder(const std::string& path, unsigned long uid) {
    makeParents(path);
    const bool made = mkdir(path.c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
        throw Exception("Cannot create the folder \"" + path + "\".");
    struct stat status = {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw Exception("\"" + path + "\" is not a folder; Kestrana keeps its locks there.");
    if (status.st_uid != uid)
        throw Exception("The folder \"" + path + "\" belongs to another user (user id " +
                        std::to_string(status.st_uid) + "); Kestrana keeps its locks there.");
    // a folder that this call made may be narrower than 0700 by the umask
    if (made && (status.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) == 0)
        status.st_mode = (status.st_mode & ~0777u) | 0700;
    if ((status.st_mode & 0777) != 0700)
        throw Exception("The folder \"" + path + "\" has the mode " +
                        std::to_string((status.st_mode >> 6) & 7) +
                        std::to_string((status.st_mode >> 3) & 7) +
                        std::to_string(status.st_mode & 7) +
                        "; Kestrana keeps its locks only in a folder of yours alone (mode 700).");
}

std::string UserLockFolder() {
    const uid_t uid = getuid();
    const std::string folder = homeOf(uid) + "/.local/state/kestrana";
    MakePrivateFolder(folder, uid);
    return folder;
}

} // namespace rtl
