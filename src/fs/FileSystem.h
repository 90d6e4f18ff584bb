#pragma once
// What the file replacement asks of the system: one save of one file, with a
// file per platform (FileSystemPosix.cpp, FileSystemWin.cpp). The order of
// the steps, and which failure the write in place gets around, are decided
// in FileReplace.cpp; a step raises EFileSaveError (FileSaveError.h) for
// every other failure; the new files' names come from NewFileName.h.
// One object per save, on the saving thread; only src/fs includes this.

#include <memory>
#include <string>
#include <string_view>

namespace file_replace {

// Whether a new file's stale fellows are removed while the target does not
// exist (on Windows such a file may hold the only copy of the content, one
// that a failed replace has named to the user).
extern const bool kStaleRemovedWithoutTarget;

enum class Outcome { Done, Refused };

// Who may read the new file before it is given the target's owner.
enum class NewFileReaders { Anyone, OwnerOnly };

class Save {
  public:
    // The file that the save replaces: through a symbolic link, the file it
    // points at. The path is the program's text of it (rtl/Path.h).
    explicit Save(const std::string& fileName);
    ~Save();
    Save(const Save&) = delete;
    Save& operator=(const Save&) = delete;

    // The target exists as a file that a new one can take the place of.
    bool TargetIsFile();
    // Removes the new files beside the target whose saving process is gone.
    void RemoveStaleNewFiles();
    // Opens the target for writing, which asks the system what a write in
    // place would meet.
    void OpenTarget();
    bool TargetHasOtherLinks() const;
    // Refused: the folder takes no new file.
    Outcome MakeNewFile(NewFileReaders readers);
    // Refused: only root may give a file away.
    Outcome GiveNewFileTheTargetsOwner();
    // Raises the reason of the last step that was refused.
    [[noreturn]] void RaiseRefusal() const;
    // The bytes into the open target itself, flushed to the disk.
    void WriteInPlace(std::string_view bytes);
    // The bytes into the new file, flushed to the disk, which then takes the
    // target's place.
    void PutNewFileInPlace(std::string_view bytes);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace file_replace
