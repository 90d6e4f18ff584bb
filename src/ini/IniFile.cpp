#include "ini/IniFile.h"

#include "ini/TextEncoding.h"
#include "rtl/IntText.h"
#include "rtl/Path.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters fold: the file's bytes are UTF-8, and other letters are
// compared as they stand.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

std::string foldedName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        c = asciiLower(c);
    return folded;
}

std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

TIniFile::TIniFile(const std::string& fileName) {
    const std::filesystem::path path = rtl::FilePath(fileName);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return;
    if (!error && status.type() == std::filesystem::file_type::directory)
        error = std::make_error_code(std::errc::is_a_directory);
    if (!error) {
        errno = 0;
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            parse(bytes.view());
            return;
        }
        // the stream keeps no reason of its own; its open leaves the
        // system's in errno
        error = std::error_code(errno ? errno : EIO, std::generic_category());
    }
    m_readError = error.message();
}

TIniFile TIniFile::FromText(std::string_view text) {
    TIniFile ini;
    ini.parse(text);
    return ini;
}

void TIniFile::parse(std::string_view bytes) {
    // only a UTF-16 file's bytes are not its text
    const bool bytesAreText = EncodingOf(bytes) == TTextEncoding::Bytes;
    const std::string decoded = bytesAreText ? std::string() : DecodeText(bytes);
    std::string_view text = bytesAreText ? bytes : decoded;
    if (text.starts_with(kUtf8Bom))
        text.remove_prefix(kUtf8Bom.size());
    while (!text.empty()) {
        size_t end = text.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            parseLine(text);
            return;
        }
        parseLine(text.substr(0, end));
        // CR LF is one line end; a lone CR or LF is one too.
        size_t next = end + 1;
        if (text[end] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        text.remove_prefix(next);
    }
}

void TIniFile::parseLine(std::string_view line) {
    line = trimBlanks(line);
    if (line.empty() || line.front() == ';')
        return;
    if (line.front() == '[') {
        size_t close = line.find(']');
        if (close != std::string_view::npos) {
            m_sections.push_back({std::string(trimBlanks(line.substr(1, close - 1))), {}});
            m_places[foldedName(m_sections.back().name)].push_back(SectionCount() - 1);
            return;
        }
    }
    size_t eq = line.find('=');
    if (m_sections.empty() || eq == std::string_view::npos)
        return;
    std::string_view key = trimBlanks(line.substr(0, eq));
    if (key.empty())
        return;
    std::string_view value = unquote(trimBlanks(line.substr(eq + 1)));
    m_sections.back().values.emplace_back(std::string(key), std::string(value));
}

const std::string& TIniFile::SectionName(int section) const {
    return m_sections.at(static_cast<size_t>(section)).name;
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> names;
    names.reserve(m_sections.size());
    for (const Section& s : m_sections)
        names.push_back(s.name);
    return names;
}

int TIniFile::IndexOfSection(std::string_view name) const {
    for (size_t i = 0; i < m_sections.size(); ++i) {
        if (sameName(m_sections[i].name, name))
            return static_cast<int>(i);
    }
    return -1;
}

std::vector<int> TIniFile::SectionsNamed(std::string_view name) const {
    const auto places = m_places.find(foldedName(name));
    return places == m_places.end() ? std::vector<int>{} : places->second;
}

const std::string* TIniFile::find(int section, std::string_view key) const {
    if (section < 0 || section >= SectionCount())
        return nullptr;
    for (const auto& [name, value] : m_sections[static_cast<size_t>(section)].values) {
        if (sameName(name, key))
            return &value;
    }
    return nullptr;
}

std::vector<std::string> TIniFile::ReadAllValues(int section, std::string_view key) const {
    std::vector<std::string> values;
    if (section < 0 || section >= SectionCount())
        return values;
    for (const auto& [name, value] : m_sections[static_cast<size_t>(section)].values) {
        if (sameName(name, key))
            values.push_back(value);
    }
    return values;
}

std::string TIniFile::ReadString(int section, std::string_view key, const std::string& def) const {
    const std::string* value = find(section, key);
    return value ? *value : def;
}

int32_t TIniFile::ReadInteger(int section, std::string_view key, int32_t def) const {
    const std::string* value = find(section, key);
    if (!value)
        return def;
    return rtl::TryStrToInt(*value).value_or(def);
}

bool TIniFile::ReadBool(int section, std::string_view key, bool def) const {
    const std::string* value = find(section, key);
    if (!value)
        return def;
    std::optional<int32_t> number = rtl::TryStrToInt(*value);
    return number ? *number != 0 : def;
}
