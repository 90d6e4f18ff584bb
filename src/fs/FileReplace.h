#pragma once
// Replacing a file's content the way a write in place would, but so that a
// crash, a full disk or a failed write leaves it whole wherever the system
// allows. The decisions are written once (FileReplace.cpp); the system's
// calls have a file per platform (FileSystemPosix.cpp, FileSystemWin.cpp).
// Any thread.

#include "fs/FileSaveError.h"

#include <string>
#include <string_view>

// Replaces the file's content with the bytes (through a symbolic link, the
// content of the file it points at). The file stays what it was to its users:
// - a file that the user may not write is not saved: the save fails;
// - otherwise the bytes go to a new file in the same folder, which takes the
//   old file's owner, group and permission bits, is flushed to the disk and
//   renamed over the file; a failure there leaves the file untouched;
// - where that would change the file, the bytes are written into the file
//   itself and flushed to the disk: when it has more than one hard link,
//   when no file can be made in its folder, and when the new file cannot be
//   given the old one's owner and group (only root may give a file away);
//   a failure there can leave the file cut.
// On Windows the new file takes the old one's place with ReplaceFile, which
// keeps its attributes and access rights; the question of owner and group
// does not arise there. A replace that another program holds up for a moment
// is tried again for about a second; one that fails half-way still leaves the
// whole old or the whole new content under the file's name, or else keeps
// them under the names that the message gives.
// New files of earlier saves whose process has gone (killed mid-save) are
// removed first (on Windows only while the file itself exists). A failure
// raises EFileSaveError with the file's path and the system's reason. The
// path is the program's text of it (rtl/Path.h).
void ReplaceFileContent(const std::string& fileName, std::string_view bytes);
