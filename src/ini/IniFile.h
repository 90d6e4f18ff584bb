#pragma once
// Reads an INI text file once, whole, and answers reads of its values. Any
// thread, one object per thread. Made to survive any bytes: a user edits the
// file by hand.
//
// How a file reads:
// - A file with a UTF-16 byte-order mark (either order) is read as its text
//   in UTF-8 (TextEncoding.h).
// - Lines end at CR LF, LF or a lone CR. A UTF-8 byte-order mark at the very
//   start is skipped. Every other byte, NUL included, is plain text.
// - Blanks (space and tab) at both ends of a line are ignored. A line that
//   starts with ';' is a comment.
// - A line "[name]" opens a section; the name is the text up to the first
//   ']', without blanks at its ends. Text after that ']' is ignored.
// - Inside a section, "key=value" gives a value: the key is the text before
//   the first '=', the value the rest, each without blanks at its ends; a value
//   in a matching pair of double or single quotes is read without them.
// - Lines before the first section, lines without '=' and lines with an
//   empty key are ignored.
// - Section and key names match without regard to ASCII case.
// - Every section header is a section of its own, also when another one has
//   the same name, so that no section's values are lost: the program reads
//   sections by their place in the file. A lookup by name finds the first.
// - A key that occurs twice in one section: the first occurrence wins.
// - No limit of its own on line length, value length or section count: the
//   file is read in one pass, in time linear in its size.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class TIniFile {
  public:
    // A missing or unreadable file reads as a file without sections. The
    // path is the program's text of it (rtl/Path.h).
    explicit TIniFile(const std::string& fileName);

    // Why a file that is there could not be read (the system's reason, such
    // as "Permission denied"); empty when it was read or is missing.
    const std::string& ReadError() const { return m_readError; }

    // The same reading rules applied to a file's bytes in memory.
    static TIniFile FromText(std::string_view text);

    int SectionCount() const { return static_cast<int>(m_sections.size()); }
    const std::string& SectionName(int section) const;

    // The names of all sections, in file order, one per section header.
    std::vector<std::string> ReadSections() const;

    // The place of the first section of that name, or -1.
    int IndexOfSection(std::string_view name) const;
    // The places of every section of that name, in file order.
    std::vector<int> SectionsNamed(std::string_view name) const;

    // Reads of one key of the section at a place; a place out of range or an
    // absent key gives the default. ReadInteger and ReadBool use the integer
    // text rule: a value that it rejects (the empty one too) gives the
    // default. A boolean is true when its integer is not 0.
    std::string ReadString(int section, std::string_view key, const std::string& def) const;
    int32_t ReadInteger(int section, std::string_view key, int32_t def) const;
    bool ReadBool(int section, std::string_view key, bool def) const;

    // Every value of the key in the section at a place, in file order (none
    // when absent or out of range): for the keys whose second occurrence
    // must not go unseen.
    std::vector<std::string> ReadAllValues(int section, std::string_view key) const;

  private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> values; // file order
    };

    TIniFile() = default;
    void parse(std::string_view bytes);
    void parseLine(std::string_view line);
    const std::string* find(int section, std::string_view key) const;

    std::vector<Section> m_sections;
    // the places of the sections of each name, by its ASCII lower case, so
    // that a look-up of every section's namesakes stays linear
    std::unordered_map<std::string, std::vector<int>> m_places;
    std::string m_readError;
};
