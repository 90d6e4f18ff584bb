#pragma once
// A fresh folder under the system's temporary folder, removed with its
// content at the end of the test. A folder that cannot be made fails the
// test at once rather than letting it write somewhere else. Paths as texts
// are the program's (UTF-8 on Windows, the system's bytes elsewhere).

#include <cstddef>
#include <filesystem>
#include <string>

namespace testing_support {

class TempFolder {
  public:
    TempFolder();
    // The fresh folder's own folder of this name (UTF-8): the files go there.
    explicit TempFolder(const std::string& name);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const;

  private:
    std::filesystem::path m_root;
    std::filesystem::path m_path;
};

// A path text of the program's (UTF-8 on Windows) as the file calls take it,
// and back.
std::filesystem::path ProgramPath(const std::string& text);
std::string ProgramText(const std::filesystem::path& path);

// Folder names with letters outside the code page of western Windows
// systems (1252): Polish, Greek and Japanese.
inline const char* const kForeignFolderNames[] = {"Łukasz", "Ωμέγα", "日本"};

// A file's bytes as they are on disk; empty when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);
std::string ReadBytes(const std::string& path);
// Makes or replaces a file with exactly these bytes.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
void WriteBytes(const std::string& path, const std::string& bytes);
// How many names a folder holds.
size_t EntriesIn(const std::filesystem::path& folder);

} // namespace testing_support
