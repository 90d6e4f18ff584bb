#pragma once
// Says, on a thread of its own, that the mapping file may have changed. It
// watches the file's folder for the file's name rather than the file
// itself: a save puts a new file in the old one's place, and a watch on the
// old file would see nothing of the new one. One file per platform:
// - POSIX (FileWatchPosix.cpp): inotify on the folder.
// - Windows (FileWatchWin.cpp): ReadDirectoryChangesW on the folder, with
//   the wide-character calls.
// Made and destroyed on one thread; changed runs on the watch's own.

#include <functional>
#include <memory>
#include <string>

class TFileWatch {
  public:
    // fileName as the program holds paths. Raises rtl::Exception when the
    // folder cannot be watched.
    TFileWatch(const std::string& fileName, std::function<void()> changed);
    ~TFileWatch(); // stops the watch's thread and waits for it
    TFileWatch(const TFileWatch&) = delete;
    TFileWatch& operator=(const TFileWatch&) = delete;

  private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
};
