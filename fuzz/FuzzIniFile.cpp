// Feeds arbitrary bytes to the INI reader as a mapping file's content and
// reads every section the way the program does. A crash, a hang, a sanitizer
// report or a broken invariant is a finding.

#include "ini/IniFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool holds) {
    if (!holds)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TIniFile ini = TIniFile::FromText(text);
    check(ini.ReadSections().size() == static_cast<size_t>(ini.SectionCount()));
    for (int section = 0; section < ini.SectionCount(); ++section) {
        // A lookup by name finds this section or an earlier one of that name.
        const int found = ini.IndexOfSection(ini.SectionName(section));
        check(found >= 0 && found <= section);
        check(ini.ReadString(section, "ItemName", "NoName").size() <= size + 6);
        check(ini.ReadString(section, "MappedHost", "").size() <= size);
        ini.ReadInteger(section, "DefaultPort", 0);
        ini.ReadInteger(section, "MappedPort", 0);
        ini.ReadBool(section, "Enabled", false);
        // Every section of its name, this one among them, the first one first;
        // every value of a key, the one that a read gives first.
        const std::vector<int> namesakes = ini.SectionsNamed(ini.SectionName(section));
        check(!namesakes.empty() && namesakes.front() == found &&
              std::find(namesakes.begin(), namesakes.end(), section) != namesakes.end());
        const std::vector<std::string> allowed = ini.ReadAllValues(section, "AllowFrom");
        check(ini.ReadString(section, "AllowFrom", "\n") ==
              (allowed.empty() ? std::string("\n") : allowed.front()));
    }
    check(ini.ReadString(ini.SectionCount(), "ItemName", "d") == "d");
    return 0;
}
