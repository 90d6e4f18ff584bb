#include "mapping/KestranaLib.h"

#include "ini/IniFile.h"
#include "ini/StringList.h"
#include "rtl/Exception.h"
#include "rtl/FirstLine.h"
#include "rtl/IntText.h"
#include "rtl/Path.h"
#include "vcl/Application.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

std::unique_ptr<TMapItem> readMapItem(const TIniFile& ini, int section) {
    auto item = std::make_unique<TMapItem>();
    item->ItemName = ini.ReadString(section, "ItemName", "NoName");
    item->DefaultPort = ini.ReadInteger(section, "DefaultPort", 0);
    item->MappedHost = ini.ReadString(section, "MappedHost", "");
    item->MappedPort = ini.ReadInteger(section, "MappedPort", 0);
    item->Enabled = ini.ReadBool(section, "Enabled", false);
    return item;
}

// The file is read line by line, so a line break inside a value would end
// the value there and turn the rest into lines of their own: new keys, new
// sections, new mappings. A value ends at its first line break instead.
void addMapItemLines(TStringList& lines, int index, const TMapItem& item) {
    using rtl::FirstLine;
    lines.Add("[" + rtl::IntToStr(index) + "]");
    lines.Add("ItemName=" + std::string(FirstLine(item.ItemName)));
    lines.Add("DefaultPort=" + rtl::IntToStr(item.DefaultPort));
    lines.Add("MappedHost=" + std::string(FirstLine(item.MappedHost)));
    lines.Add("MappedPort=" + rtl::IntToStr(item.MappedPort));
    lines.Add(item.Enabled ? "Enabled=1" : "Enabled=0");
    lines.Add("");
}

#ifdef KESTRANA_USER_CONFIG
constexpr bool kUserConfig = true;
#else
constexpr bool kUserConfig = false;
#endif

// Made one level at a time so that each new folder gets the mode the user's
// configuration folders have; a folder that cannot be made is left to the
// save, which reports the file's path and the reason.
void makeUserFolders(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || folder == folder.parent_path() || std::filesystem::exists(folder, error))
        return;
    makeUserFolders(folder.parent_path());
    if (std::filesystem::create_directory(folder, error))
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
}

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
    return std::string(home ? home : "") + "/.config/kestrana/kestrana.ini";
}

std::string MappingFilePath() {
    if (kUserConfig)
        return UserMappingFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    return ChangeFileExt(TApplication::ExeName(), ".ini");
}

void LoadMapItems(TListView* list) {
    LoadMapItems(list, MappingFilePath());
}

// A mapping that fails to start does not stop the loading: the sections after
// it would otherwise be missing from the list and lost at the next save.
void LoadMapItems(TListView* list, const std::string& fileName) {
    if (!list)
        return;
    std::exception_ptr firstFailure;
    std::vector<std::string> messages;
    {
        const TIniFile ini(fileName);
        for (int section = 0; section < ini.SectionCount(); ++section) {
            try {
                AddMapItem(list, readMapItem(ini, section));
            } catch (const std::exception& e) {
                if (!firstFailure)
                    firstFailure = std::current_exception();
                messages.push_back(e.what());
            }
        }
    }
    if (messages.size() == 1)
        std::rethrow_exception(firstFailure);
    if (!messages.empty()) {
        std::string text = messages.front();
        for (size_t i = 1; i < messages.size(); ++i)
            text += "\n" + messages[i];
        throw rtl::Exception(text);
    }
}

void SaveMapItems(TListView* list) {
    SaveMapItems(list, MappingFilePath());
}

void SaveMapItems(TListView* list, const std::string& fileName) {
    if (!list)
        return;
    TStringList lines;
    int section = 0;
    for (int i = 0; i < list->Count(); ++i) {
        if (const auto* item = static_cast<const TMapItem*>(list->Item(i)->Data()))
            addMapItemLines(lines, section++, *item);
    }
    if (kUserConfig && fileName == MappingFilePath())
        makeUserFolders(std::filesystem::path(fileName).parent_path());
    lines.SaveToFile(fileName);
}
