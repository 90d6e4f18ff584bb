#include "mapping/MapList.h"

#include "rtl/Exception.h"
#include "rtl/IntText.h"

#include <exception>
#include <vector>

namespace {

TMapItem* recordOf(TListItem* row) {
    return static_cast<TMapItem*>(row->Data());
}

void showMapItem(TListItem* row, const TMapItem& item, bool running) {
    row->SetImageIndex(running ? 0 : 1);
    row->SetCaption(item.ItemName);
    row->ClearSubItems();
    row->AddSubItem(item.MappedHost);
    row->AddSubItem(rtl::IntToStr(item.MappedPort));
    row->AddSubItem(PortText(item, item.DefaultPort));
    row->AddSubItem(running ? "Active" : "Down");
}

// The image and the status follow the server's real state, so a row never
// shows a mapping as running when its server is not listening.
void showMapItem(TListItem* row, const TMapItem& item) {
    showMapItem(row, item, item.Server && item.Server->Active());
}

} // namespace

void ApplyMapItem(TListItem* row, TMapItem* source) {
    if (!row || !row->Data() || !source)
        return;
    TMapItem* target = recordOf(row);
    if (target != source)
        CopyMapSettings(*target, *source);
    const TMappingReading reading = ReadMappingSettings(*target);
    TMappingServer& server = MappingServerFor(*target, reading.Settings.Datagrams);
    // Every apply restarts the server, so the new settings reach every
    // later connection and the open ones end.
    server.SetActive(false);
    SetServerSettings(server, reading.Settings);
    try {
        if (target->Enabled && !reading.Fault.empty())
            throw rtl::Exception(reading.Fault);
        server.SetActive(target->Enabled);
    } catch (...) {
        showMapItem(row, *target);
        throw;
    }
    showMapItem(row, *target);
}

void ShowMapItem(TListItem* row, bool running) {
    if (row && row->Data())
        showMapItem(row, *recordOf(row), running);
}

TListItem* AddMapItem(TListView* list, std::unique_ptr<TMapItem> record) {
    return AddMapItem(list, std::move(record), ApplyMapItem);
}

TListItem* AddMapItem(TListView* list, std::unique_ptr<TMapItem> record,
                      const TMapItemApply& apply) {
    if (!list || !record)
        return nullptr;
    MappingServerFor(*record, IsDatagramMapping(*record));
    TListItem* row = list->Add();
    TMapItem* item = record.release();
    row->SetData(item);
    // The row holds its record before the start, so a start that fails still
    // leaves a whole mapping for DeleteMapItem and FreeMapItems to free.
    apply(row, item);
    return row;
}

void StartMapItems(TListView* list) {
    if (!list)
        return;
    std::vector<std::string> lines; // "name: message", one per failure
    for (int i = 0; i < list->Count(); ++i) {
        TListItem* row = list->Item(i);
        TMapItem* item = recordOf(row);
        if (!item || !item->Enabled)
            continue;
        try {
            ApplyMapItem(row, item);
        } catch (const std::exception& e) {
            lines.push_back(item->ItemName + ": " + e.what());
        }
    }
    RaiseMapItemFailures(lines);
}

void DeleteMapItem(TListItem* row) {
    if (!row)
        return;
    std::unique_ptr<TMapItem> item(recordOf(row));
    row->SetData(nullptr);
    item.reset(); // the server stops before its row disappears
    row->ListView()->Delete(row);
}

void FreeMapItems(TListView* list) {
    if (!list)
        return;
    for (int i = 0; i < list->Count(); ++i) {
        TListItem* row = list->Item(i);
        std::unique_ptr<TMapItem> item(recordOf(row));
        row->SetData(nullptr);
    }
    list->Clear();
}
