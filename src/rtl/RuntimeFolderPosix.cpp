#include "rtl/RuntimeFolder.h"

#include "rtl/Exception.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

bool IsPrivateFolder(const std::string& path, unsigned long uid) {
    struct stat status = {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == uid &&
           (status.st_mode & 0777) == 0700;
}

std::string UserRuntimeFolder() {
    const unsigned long uid = getuid();
    // The login session's folder of this user (/run/user/<uid>): the
    // system makes it for the user alone and empties it at the last logout,
    // so a lock in it never outlives the session. It is set but not the
    // user's own when the variable came from another user (su without a
    // login): then it is no place for this user's locks.
    const char* session = std::getenv("XDG_RUNTIME_DIR");
    if (session != nullptr && session[0] == '/' && IsPrivateFolder(session, uid))
        return session;
    // Without a session (cron, su, a container): a folder of the program's
    // own in /tmp, named by the uid. Another user may have made the name
    // first, as a folder or a link of theirs, to read or replace the locks:
    // it is used only when it is this user's own real folder, which the
    // sticky /tmp keeps anyone else from renaming. A folder of the user's
    // that mkdir's umask left wider or narrower is set to 0700.
    const std::string folder = "/tmp/kestrana-" + std::to_string(uid);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw Exception("Cannot create the folder \"" + folder + "\".");
    struct stat status = {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != uid)
        throw Exception("The folder \"" + folder + "\" is not this user's own.");
    if ((status.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0)
        throw Exception("Cannot make the folder \"" + folder + "\" private.");
    return folder;
}

} // namespace rtl
