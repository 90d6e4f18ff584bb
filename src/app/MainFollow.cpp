// The main window follows its mapping file: the watch's thread notes each
// change, and the main thread reads the file once it has settled, so that
// the rows show what anyone made of it (a hand edit, another window).

#include "app/Main.h"
#include "service/FileWatch.h"
#include "service/MappingReload.h"
#include "service/ServiceStatus.h"
#include "vcl/Application.h"

#include <exception>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// How often the main thread looks whether a change has settled.
constexpr int kPollInterval = 100; // milliseconds

TMapItem* recordOf(TListItem* row) {
    return static_cast<TMapItem*>(row->Data());
}

// A followed change reaches a running mapping as the program without its
// window applies it: on the same endpoint in place, its open connections
// going on to the old target; otherwise through ApplyMapItem, which stops
// it, and starts it again on its new endpoint when it is to run.
void followChange(TListItem* row, const TMapItem& was, const TMapItem& now) {
    TMapItem& item = *recordOf(row);
    TMapItem before;
    CopyMapSettings(before, item);
    TakeFileChanges(item, was, now);
    if (SameMapSettings(before, item))
        return; // the user had made the same change
    // keys that cannot be read go to the apply, which stops the mapping and
    // says why
    const TMappingReading reading = ReadMappingSettings(item);
    TMappingServer* server = item.Server.get();
    if (server && server->Active() && before.Enabled && item.Enabled && reading.Fault.empty() &&
        MappingEndpoint(before) == reading.Settings.Endpoint) {
        SetServerSettings(*server, reading.Settings);
        ShowMapItem(row, true);
        return;
    }
    ApplyMapItem(row, &item);
}

// Beside the program that runs the mappings, a row only shows its section;
// the program's state reaches it with the next answer.
void showChange(TListItem* row, const TMapItem& was, const TMapItem& now) {
    TakeFileChanges(*recordOf(row), was, now);
    ShowMapItem(row, row->ImageIndex() == 0);
}

} // namespace

// Made before the load, so that an edit made while it reads is followed too.
// A folder that cannot be watched leaves the window as it was without it.
void TMainForm::watchFile() {
    m_followTimer = new TTimer(*this);
    m_followTimer->SetInterval(kPollInterval);
    m_followTimer->OnTimer = [this] { pollFile(); };
    try {
        m_watch = std::make_unique<TFileWatch>(m_mappingFile, [this] {
            m_fileChangedAt = Clock::now().time_since_epoch().count();
            m_fileChanged = true;
        });
    } catch (const std::exception&) {
        return;
    }
    m_followTimer->SetEnabled(true);
}

// Left out under the editor, whose row must not change under the user; the
// change is followed once it has closed. A window that could not read its
// file at the start never writes it, and so has nothing to keep in step.
void TMainForm::pollFile() {
    if (m_closed || m_fileUnread || !m_fileChanged || Application().ActiveModal())
        return;
    const Clock::time_point changed{Clock::duration{m_fileChangedAt.load()}};
    if (Clock::now() - changed < kFollowTime)
        return;
    m_fileChanged = false;
    followFile();
}

// A file that cannot be read whole now (one being written) is read at the
// change that ends its writing; it has settled, so a last line without its
// line end (Notepad's) counts as whole.
void TMainForm::followFile() {
    std::optional<TMapReading> reading = ReadWholeMapFile(m_mappingFile, true);
    if (!reading)
        return;
    m_file.Follow(MapList, std::move(*reading), followRows());
    followService();
}

TFollowRows TMainForm::followRows() {
    if (m_service)
        return {[](TListItem* row, TMapItem*) { ShowMapItem(row, false); }, showChange};
    return {ApplyMapItem, followChange};
}
