#include "TempFolder.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testing_support {

// create_directory makes the folder only when nothing has that name yet,
// which is what mkdtemp does, on every platform.
TempFolder::TempFolder() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "kestrana-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) {
            m_root = m_path = base / name;
            return;
        }
        if (error)
            throw std::runtime_error("cannot make a temporary folder in " + base.string() + ": " +
                                     error.message());
    }
    throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TempFolder::TempFolder(const std::string& name) : TempFolder() {
    m_path = m_root / ProgramPath(name);
    std::filesystem::create_directory(m_path);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

std::string TempFolder::File(const std::string& name) const {
    return ProgramText(m_path / ProgramPath(name));
}

std::filesystem::path ProgramPath(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ProgramText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string ReadBytes(const std::string& path) {
    return ReadBytes(ProgramPath(path));
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    WriteBytes(ProgramPath(path), bytes);
}

size_t EntriesIn(const std::filesystem::path& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

} // namespace testing_support
