#pragma once
// The user's own folders, from the system: one file per platform
// (UserFoldersPosix.cpp, UserFoldersWin.cpp). Paths as the program holds
// them (rtl/Path.h). Any thread.

#include <string>

namespace rtl {

// The user's home folder as the system's account database has it (POSIX:
// the password database's entry of the real user, whatever HOME says;
// Windows: the user's profile folder); empty when the system cannot tell.
std::string AccountHome();

// Makes the folder and whichever of its parents are missing, each new one
// private to the user from the moment it exists (POSIX: made with mode
// 0700, which the umask can only narrow; Windows: a plain folder, whose
// permissions come from its parent, the user's own). Folders that exist
// keep their mode. True when the folder is there afterwards.
bool MakePrivateFolders(const std::string& folder);

} // namespace rtl
