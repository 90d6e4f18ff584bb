// The main window beside a program without its window that holds the
// mapping file: that program runs the mappings, the rows show its state of
// each, and each change of the user's is saved at once for it to follow.

#include "app/LockForWindow.h"
#include "app/Main.h"
#include "app/ServiceLink.h"
#include "rtl/Exception.h"

#include <optional>

namespace {

TMapItem* recordOf(TListItem* row) {
    return static_cast<TMapItem*>(row->Data());
}

} // namespace

// The row shows its new settings at once, and its state once that program
// has read the file. A start that fails there is raised with the message
// that the start raised, for the same error display as a failed start of
// the window's own.
void TMainForm::serviceApply(TListItem* row, TMapItem* item) {
    if (!m_service) {
        ApplyMapItem(row, item);
        return;
    }
    ShowMapItem(row, runs(row));
    serviceChanged();
    if (!m_service || !item->Enabled)
        return; // taken over: the start said what failed
    const TMappingState* state = serviceState(row);
    if (state && !state->Active && !state->Failure.empty())
        throw rtl::Exception(state->Failure);
}

// Saved the way the close saves; the program is asked to read the file now
// rather than half a second after its watch has seen it, so that the rows
// show what it made of the change when the handler ends.
void TMainForm::serviceChanged() {
    saveOrRaise();
    m_service->Reload();
    followService();
}

void TMainForm::followService() {
    if (!m_service || m_closed)
        return;
    std::optional<std::vector<TMappingState>> states = m_service->States();
    if (!states) {
        if (m_service->TakeOver())
            takeOver();
        return; // busy: the rows keep what it said last
    }
    m_serviceStates = std::move(*states);
    showServiceStates();
}

// Each enabled row pairs with the program's mapping that listens on its
// endpoint, as the program pairs the file's sections with its mappings; a
// row that it does not run (yet) is down. Only a row whose state changed is
// shown again, so that the rows do not flicker under the user.
std::vector<int> TMainForm::pairRows() const {
    std::vector<TMappingKey> wanted;
    std::vector<int> rowOf;
    for (int i = 0; i < MapList->Count(); ++i) {
        const TMapItem* item = recordOf(MapList->Item(i));
        if (item && item->Enabled) {
            wanted.push_back({MappingEndpoint(*item), item->ItemName});
            rowOf.push_back(i);
        }
    }
    std::vector<TMappingKey> there;
    for (const TMappingState& state : m_serviceStates)
        there.push_back({state.Endpoint, state.Name});
    const std::vector<int> partner = PairMappings(wanted, there);
    std::vector<int> rowStates(static_cast<size_t>(MapList->Count()), -1);
    for (size_t k = 0; k < partner.size(); ++k)
        rowStates[static_cast<size_t>(rowOf[k])] = partner[k];
    return rowStates;
}

void TMainForm::showServiceStates() {
    const std::vector<int> rowStates = pairRows();
    for (int i = 0; i < MapList->Count(); ++i) {
        const int state = rowStates[static_cast<size_t>(i)];
        const bool running = state >= 0 && m_serviceStates[static_cast<size_t>(state)].Active;
        TListItem* row = MapList->Item(i);
        if (row->ImageIndex() != (running ? 0 : 1))
            ShowMapItem(row, running);
    }
}

const TMappingState* TMainForm::serviceState(TListItem* row) const {
    const std::vector<int> rowStates = pairRows();
    const int state = rowStates[static_cast<size_t>(row->Index())];
    return state >= 0 ? &m_serviceStates[static_cast<size_t>(state)] : nullptr;
}

// Said once; from then on the window is what it is when it starts alone:
// it holds the lock and runs the enabled mappings, a failed start reported
// as the load reports it.
void TMainForm::takeOver() {
    m_service.reset();
    m_serviceTimer->SetEnabled(false);
    m_serviceStates.clear();
    Application().ShowInformation(ServiceEndedText());
    StartMapItems(MapList);
}
