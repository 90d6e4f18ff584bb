#pragma once
// A fresh folder under the system's temporary folder, removed with its
// content at the end of the test. A folder that cannot be made fails the
// test at once rather than letting it write somewhere else.

#include <cstddef>
#include <filesystem>
#include <string>

namespace testing_support {

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

// A file's bytes as they are on disk; empty when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);
// Makes or replaces a file with exactly these bytes.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
// How many names a folder holds.
size_t EntriesIn(const std::filesystem::path& folder);

} // namespace testing_support
