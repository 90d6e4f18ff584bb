// The replacement's decisions, written once: a new file beside the target
// that takes its place, or the write in place where that would change the
// file. The system's calls are behind Save.

#include "fs/FileReplace.h"
#include "fs/FileSystem.h"

using file_replace::NewFileReaders;
using file_replace::Outcome;

void ReplaceFileContent(const std::string& fileName, std::string_view bytes) {
    file_replace::Save save(fileName);
    const bool targetIsFile = save.TargetIsFile();
    if (targetIsFile || file_replace::kStaleRemovedWithoutTarget)
        save.RemoveStaleNewFiles();
    if (!targetIsFile) {
        if (save.MakeNewFile(NewFileReaders::Anyone) == Outcome::Refused)
            save.RaiseRefusal();
        return save.PutNewFileInPlace(bytes);
    }

    // Opening the file for writing asks the system what a write in place
    // would meet: a file that the user may not write is not replaced either.
    save.OpenTarget();
    if (save.TargetHasOtherLinks())
        return save.WriteInPlace(bytes); // a new file would cut the other names loose
    // Readable by no one else until it has the old file's owner.
    if (save.MakeNewFile(NewFileReaders::OwnerOnly) == Outcome::Refused)
        return save.WriteInPlace(bytes); // a folder that takes no new file
    if (save.GiveNewFileTheTargetsOwner() == Outcome::Refused)
        return save.WriteInPlace(bytes); // the file belongs to another user
    save.PutNewFileInPlace(bytes);
}
