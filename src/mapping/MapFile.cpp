#include "mapping/MapFile.h"

#include "ini/IniFile.h"
#include "ini/StringList.h"
#include "ini/TextEncoding.h"
#include "rtl/Exception.h"
#include "rtl/ExePath.h"
#include "rtl/FirstLine.h"
#include "rtl/IntText.h"
#include "rtl/Path.h"
#include "rtl/UserFolders.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One line of the file, its parts appended in order: a literal put in front
// of a temporary string (an insert at its start) makes GCC 12 at -O3 warn
// falsely of overlapping copies.
std::string fileLine(std::string_view head, std::string_view value, std::string_view tail = {}) {
    std::string line;
    line.reserve(head.size() + value.size() + tail.size());
    line.append(head).append(value).append(tail);
    return line;
}

// A value as the file gives it back. The file is read line by line, so a
// line break inside a value would end the value there and turn the rest into
// lines of their own: new keys, new sections, new mappings. A value ends at
// its first line break instead. The reader takes one pair of quotes off a
// value, so a value in quotes of its own gets one more pair.
std::string fileValue(std::string_view value) {
    value = rtl::FirstLine(value);
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
        value.back() != value.front())
        return std::string(value);
    return fileLine(value.substr(0, 1), value, value.substr(0, 1));
}

// The two access keys: every value that the file gave when it gave them
// more than once, otherwise each only when set, so that a file without them
// comes back as it was.
void addAccessLines(TStringList& lines, const TMapItem& item) {
    if (!item.AccessConflict.empty()) {
        for (const std::string& value : item.ListenAddressGiven)
            lines.Add(fileLine("ListenAddress=", fileValue(value)));
        for (const std::string& value : item.AllowFromGiven)
            lines.Add(fileLine("AllowFrom=", fileValue(value)));
        return;
    }
    if (!item.ListenAddress.empty())
        lines.Add(fileLine("ListenAddress=", fileValue(item.ListenAddress)));
    if (!item.AllowFrom.empty())
        lines.Add(fileLine("AllowFrom=", fileValue(item.AllowFrom)));
}

void addMapItemLines(TStringList& lines, int index, const TMapItem& item) {
    using rtl::IntToStr;
    lines.Add(fileLine("[", IntToStr(index), "]"));
    lines.Add(fileLine("ItemName=", fileValue(item.ItemName)));
    lines.Add(fileLine("DefaultPort=", IntToStr(item.DefaultPort)));
    lines.Add(fileLine("MappedHost=", fileValue(item.MappedHost)));
    lines.Add(fileLine("MappedPort=", IntToStr(item.MappedPort)));
    lines.Add(item.Enabled ? "Enabled=1" : "Enabled=0");
    addAccessLines(lines, item);
    // After every other key, and only when the file gave them, so that a
    // stream mapping's section comes back as it was.
    if (!item.Protocol.empty())
        lines.Add(fileLine("Protocol=", fileValue(item.Protocol)));
    if (!item.IdleSeconds.empty())
        lines.Add(fileLine("IdleSeconds=", fileValue(item.IdleSeconds)));
    lines.Add("");
}

#ifdef KESTRANA_USER_CONFIG
constexpr bool kUserConfig = true;
#else
constexpr bool kUserConfig = false;
#endif

} // namespace

std::string ChangeFileExt(const std::string& fileName, const std::string& extension) {
    const size_t folderEnd = fileName.find_last_of(kPathDelimiters);
    const size_t dot = fileName.rfind('.');
    if (dot != std::string::npos && (folderEnd == std::string::npos || dot > folderEnd))
        return fileName.substr(0, dot) + extension;
    return fileName + extension;
}

std::string UserMappingFilePath(const char* configHome, const char* home) {
    // a relative value is not a configuration folder: it would follow the
    // current directory
    if (configHome && configHome[0] == '/')
        return std::string(configHome) + "/kestrana/kestrana.ini";
    // a program started without HOME (a service manager's, env -i) still
    // has the user's own folder, not the root's /.config
    const std::string homeFolder = home && home[0] ? std::string(home) : rtl::AccountHome();
    return homeFolder + "/.config/kestrana/kestrana.ini";
}

std::string MappingFilePath() {
    if (kUserConfig)
        return UserMappingFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    return ChangeFileExt(rtl::ExePath(), ".ini");
}

void LoadMapItems(TListView* list) {
    LoadMapItems(list, MappingFilePath());
}

// A mapping that fails to start does not stop the loading: the sections after
// it would otherwise be missing from the list and lost at the next save.
// Each failure names its mapping, one or several alike: the message alone
// does not say which one failed.
void LoadMapItems(TListView* list, const std::string& fileName) {
    LoadMapItems(list, fileName, ApplyMapItem);
}

void LoadMapItems(TListView* list, const std::string& fileName, const TMapItemApply& apply) {
    if (!list)
        return;
    std::vector<std::string> lines; // "name: message", one per failure
    {
        const TIniFile ini(fileName);
        if (!ini.ReadError().empty())
            throw EMapFileReadError(fileName, ini.ReadError());
        for (int section = 0; section < ini.SectionCount(); ++section) {
            std::unique_ptr<TMapItem> item = ReadMapItem(ini, section);
            const std::string name = item->ItemName;
            try {
                AddMapItem(list, std::move(item), apply);
            } catch (const std::exception& e) {
                lines.push_back(name + ": " + e.what());
            }
        }
    }
    RaiseMapItemFailures(lines);
}

void SaveMapItems(TListView* list) {
    SaveMapItems(list, MappingFilePath());
}

void SaveMapItems(TListView* list, const std::string& fileName) {
    if (!list)
        return;
    std::vector<const TMapItem*> items;
    for (int i = 0; i < list->Count(); ++i) {
        if (const auto* item = static_cast<const TMapItem*>(list->Item(i)->Data()))
            items.push_back(item);
    }
    SaveMapRecords(items, fileName);
}

void SaveMapRecords(const std::vector<const TMapItem*>& items, const std::string& fileName) {
    TStringList lines;
    for (size_t i = 0; i < items.size(); ++i)
        addMapItemLines(lines, static_cast<int>(i), *items[i]);
    // The user's configuration folders are private from the moment they
    // exist, as the user's other ones are; a folder that cannot be made is
    // left to the save, which reports the file's path and the reason.
    if (kUserConfig && fileName == MappingFilePath())
        rtl::MakePrivateFolders(rtl::PathText(rtl::FilePath(fileName).parent_path()));
    // A file that a Windows editor saved as UTF-16 stays so for that editor.
    lines.SetEncoding(FileEncoding(fileName));
    lines.SaveToFile(fileName);
}
