#pragma once
// POSIX only: the folder for the files that this user's running programs
// share with each other (locks, and what one program tells another), which
// only this user can enter. Any thread.

#include <string>

namespace rtl {

// $XDG_RUNTIME_DIR when it is a folder of this user's alone; otherwise
// /tmp/kestrana-<uid>, made when missing. Raises rtl::Exception when
// neither can be had.
std::string UserRuntimeFolder();

// Whether the path is a folder, not a link, owned by the user of that id and
// closed to everyone else (mode 0700).
bool IsPrivateFolder(const std::string& path, unsigned long uid);

} // namespace rtl
