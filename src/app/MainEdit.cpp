// The main window beside a program without its window: each change of the
// user's is an edit of the mapping file as it stands, so that no window
// writes back a list that it read earlier, and none undoes another's edit
// or one made by hand.

#include "app/Main.h"
#include "rtl/Exception.h"
#include "rtl/IntText.h"
#include "service/EditLock.h"

#include <memory>
#include <string>

namespace {

TMapItem* recordOf(TListItem* row) {
    return static_cast<TMapItem*>(row->Data());
}

std::string changedText(const std::string& name) {
    return name +
           " has been changed in the mapping file meanwhile; the window now shows it as it is "
           "there. Your change was not made.";
}

std::string removedText(const std::string& name) {
    return name + " has been removed from the mapping file meanwhile; the window no longer "
                  "shows it. Your change was not made.";
}

// The reading with the row's change in it; the row's place in it, or -1
// when it was removed. The text of a conflict instead when the row's
// mapping is not in the file as the window showed it.
struct TFileChange {
    int at = -1;
    std::string conflict;
};

TFileChange change(TMapReading& reading, const TMapItem& item, const TMapItem* shown, bool remove) {
    if (!shown) {
        reading.push_back(std::make_unique<TMapItem>());
        CopyMapSettings(*reading.back(), item);
        return {static_cast<int>(reading.size()) - 1, {}};
    }
    const int at = FindSection(reading, *shown);
    if (at < 0)
        return {-1, removedText(shown->ItemName)};
    TMapItem& section = *reading[static_cast<size_t>(at)];
    if (!SameMapSettings(section, *shown))
        return {-1, changedText(shown->ItemName)};
    if (remove) {
        reading.erase(reading.begin() + at);
        return {-1, {}};
    }
    CopyMapSettings(section, item);
    return {at, {}};
}

} // namespace

// The row's record holds the user's change (Start, Stop, the editor's OK;
// a new row, Add); with remove, the row is to go. Only that mapping of the
// file changes, under the edit lock, so that two windows take turns. A
// failure leaves the file as it was and the row as it showed it (a new row
// goes again).
void TMainForm::editFile(TListItem* row, bool remove) {
    TMapItem* item = recordOf(row);
    std::unique_ptr<TMapItem> shown;
    if (const TMapItem* section = m_file.SectionOf(item)) {
        shown = std::make_unique<TMapItem>();
        CopyMapSettings(*shown, *section);
        shown->Section = section->Section;
    }
    TMapReading reading;
    TFileChange edit;
    try {
        const TEditLock lock(m_mappingFile);
        reading = ReadMapFileNow(m_mappingFile);
        edit = change(reading, *item, shown.get(), remove);
        if (edit.conflict.empty()) {
            std::vector<const TMapItem*> records;
            for (const auto& record : reading)
                records.push_back(record.get());
            SaveMapRecords(records, m_mappingFile);
        }
    } catch (...) {
        if (shown) {
            CopyMapSettings(*item, *shown);
            ShowMapItem(row, row->ImageIndex() == 0);
        } else {
            DeleteMapItem(row);
        }
        throw;
    }
    if (!edit.conflict.empty()) {
        // back to what the row showed, so that the file's change reaches it
        CopyMapSettings(*item, *shown);
        m_file.Follow(MapList, std::move(reading), followRows());
        throw rtl::Exception(edit.conflict);
    }
    // as the file now names its sections
    for (size_t i = 0; i < reading.size(); ++i)
        reading[i]->Section = rtl::IntToStr(static_cast<int32_t>(i));
    if (remove) {
        m_file.Forget(item);
        DeleteMapItem(row);
    } else {
        m_file.Shows(item, *reading[static_cast<size_t>(edit.at)]);
        ShowMapItem(row, row->ImageIndex() == 0); // its state once the program has read it
    }
    m_file.Follow(MapList, std::move(reading), followRows());
}
