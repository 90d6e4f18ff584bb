// The main window beside a program without its window that holds the
// mapping file: that program runs the mappings, the rows show its state of
// each, and each change of the user's is saved at once for it to follow.

#include "app/LockForWindow.h"
#include "app/Main.h"
#include "app/ServiceLink.h"
#include "rtl/Exception.h"
#include "rtl/ProcessWindow.h"

#include <exception>
#include <optional>
#include <utility>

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
    editFile(row, false);
    serviceChanged();
    if (!m_service || !item->Enabled)
        return; // taken over: the start said what failed
    const TMappingState* state = serviceState(row);
    if (state && !state->Active && !state->Failure.empty())
        throw rtl::Exception(state->Failure);
}

// The program is asked to read the file now rather than half a second after
// its watch has seen it, so that the rows show what it made of the change
// when the handler ends; its watch then finds nothing new to read.
void TMainForm::serviceChanged() {
    m_service->Reload();
    followService();
}

void TMainForm::followService(bool rowsToo) {
    if (!m_service || m_closed)
        return;
    if (rowsToo) {
        std::optional<std::vector<TMappingState>> states = m_service->States();
        if (states) {
            m_serviceStates = std::move(*states);
            showServiceStates();
            return;
        }
    }
    switch (m_service->TakeOver()) {
    case TTakeOver::Taken:
        takeOver();
        break;
    case TTakeOver::ByWindow:
        if (rowsToo)
            leaveToWindow();
        break;
    case TTakeOver::Following:
        break; // busy: the rows keep what it said last
    }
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

// From then on the window is what it is when it starts alone: it holds the
// lock, runs the enabled mappings and answers the channel. The mappings run
// before anything is said, so that no box holds the relay up; a start that
// fails is said after it, as the load says it.
void TMainForm::takeOver() {
    m_service.reset();
    m_serviceTimer->SetEnabled(false);
    m_serviceStates.clear();
    std::string failure;
    try {
        StartMapItems(MapList);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    openChannel();
    sayLater(ServiceEndedText(), true);
    if (!failure.empty())
        sayLater(failure);
}

// From a handler of its own, once the one that ran the mappings has ended:
// a box runs a loop of its own, in which the service's end and the channel
// are then served as ever (a program restarted meanwhile takes the file back
// at once).
void TMainForm::sayLater(std::string text, bool information) {
    m_said.push_back({std::move(text), information});
    if (!m_sayTimer) {
        m_sayTimer = new TTimer(*this);
        m_sayTimer->SetInterval(1);
        m_sayTimer->OnTimer = [this] {
            m_sayTimer->SetEnabled(false);
            for (const TSaid& said : std::exchange(m_said, {})) {
                if (m_closed)
                    break;
                if (said.information)
                    Application().ShowInformation(said.text);
                else
                    Application().ShowException(said.text);
            }
        };
    }
    m_sayTimer->SetEnabled(true);
}

// Without a program without its window it is one window per file, as at the
// start: another window has taken the file, so this one says so, brings that
// one to the front and closes. Each of its changes is in the file already.
void TMainForm::leaveToWindow() {
    m_serviceTimer->SetEnabled(false);
    Application().ShowInformation(OtherWindowText());
    if (m_closed)
        return;
    rtl::BringProcessWindowToFront(m_service->WindowPid());
    Close();
}
