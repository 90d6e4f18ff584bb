#pragma once
// POSIX only: the folder for the files that this user's running programs
// share with each other (locks, and the channel through which one program
// asks another), which only this user can enter. Any thread.

#include <string>

namespace rtl {

// ~/.local/state/kestrana, under the home folder that the account database
// gives for this user (not $HOME), made when missing: every program of the
// user finds the same folder, whether a desktop, a terminal, cron, su or ssh
// started it. Raises rtl::Exception when it cannot be had as a folder of
// this user's alone (see MakePrivateFolder).
std::string UserLockFolder();

// Makes the folder (mode 0700) and its missing parents, and checks it:
// raises rtl::Exception, saying why, unless it is then a folder, not a link,
// owned by the user of that id, that no one else may enter (no permission
// for group or others). A folder made by someone else first is refused,
// never taken.
void MakePrivateFolder(const std::string& path, unsigned long uid);

// Whether the path is a folder, not a link, owned by the user of that id and
// closed to everyone else (mode 0700).
bool IsPrivateFolder(const std::string& path, unsigned long uid);

} // namespace rtl
