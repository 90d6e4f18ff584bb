#pragma once
// Replacing a file's content so that a crash, a full disk or a failed write
// never leaves it half written. Any thread.

#include <string>
#include <string_view>

// Writes the bytes to a new file in the same folder, flushes it to the disk
// and renames it over the file (through a symbolic link, to the file it
// points at), keeping an existing file's permission bits. On failure the
// file is untouched, the new file is removed, and EFileSaveError is raised
// with the file's path and the system's reason.
void WriteFileAtomically(const std::string& fileName, std::string_view bytes);
