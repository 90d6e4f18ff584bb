// The main window beside a program without its window that holds the
// mapping file: that program runs the mappings, the rows show its state of
// each, and each change of the user's is saved at once for it to follow.

#include "app/LockForWindow.h"
#include "app/Main.h"
#include "app/ServiceLink.h"
#include "rtl/Exception.h"
#include "rtl/ProcessWindow.h"
#include "service/InstanceLock.h"
#include "service/ServiceChannel.h"

#include <cstdlib>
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
    sayLater(ServiceEndedText());
    if (!failure.empty())
        sayLater(failure);
}

// From a handler of its own, once the one that ran the mappings has ended:
// a box runs a loop of its own, in which the service's end and the channel
// are then served as ever (a program restarted meanwhile takes the file back
// at once).
void TMainForm::sayLater(std::string text) {
    m_said.push_back(std::move(text));
    if (!m_sayTimer) {
        m_sayTimer = new TTimer(*this);
        m_sayTimer->SetInterval(1);
        m_sayTimer->OnTimer = [this] {
            m_sayTimer->SetEnabled(false);
            for (const std::string& line : std::exchange(m_said, {}))
                if (!m_closed)
                    Application().ShowException(line);
        };
    }
    m_sayTimer->SetEnabled(true);
}

// Without a program without its window it is one window per file, as at the
// start: another window has taken the file, so this one says so, brings that
// one to the front and closes. Each of its changes is in the file already.
void TMainForm::leaveToWindow() {
    m_serviceTimer->SetEnabled(false);
    Application().ShowException(OtherWindowText());
    if (m_closed)
        return;
    rtl::BringProcessWindowToFront(m_service->WindowPid());
    Close();
}

// A channel that cannot be had leaves the window as it was: alone, holding
// the file, and a program without its window that starts on it ends as it
// did before.
void TMainForm::openChannel() {
    try {
        m_channel = std::make_unique<TServiceChannel>(m_lock->Key(), [] {});
    } catch (const std::exception&) {
        return;
    }
    if (!m_channelTimer) {
        m_channelTimer = new TTimer(*this);
        m_channelTimer->SetInterval(kChannelInterval);
        m_channelTimer->OnTimer = [this] { serveChannel(); };
    }
    m_channelTimer->SetEnabled(true);
}

namespace {

// The window's own mappings as the status request tells them: each enabled
// row, in list order.
std::vector<TMappingState> windowStates(TListView* list) {
    std::vector<TMappingState> states;
    for (int i = 0; i < list->Count(); ++i) {
        const TMapItem* item = recordOf(list->Item(i));
        if (item && item->Enabled)
            states.push_back({MappingEndpoint(*item),
                              item->ItemName,
                              item->Server && item->Server->Active(),
                              {}});
    }
    return states;
}

// All at once, as the program without its window stops them: the hand-over
// takes as long as the slowest mapping, not their sum.
void stopMapItems(TListView* list) {
    for (int i = 0; i < list->Count(); ++i)
        if (TMapItem* item = recordOf(list->Item(i));
            item && item->Server && item->Server->Active())
            item->Server->RequestStop();
    for (int i = 0; i < list->Count(); ++i)
        if (TMapItem* item = recordOf(list->Item(i)); item && item->Server)
            item->Server->SetActive(false);
}

} // namespace

void TMainForm::serveChannel() {
    if (m_closed || !m_channel) {
        m_channelTimer->SetEnabled(false);
        m_channel.reset(); // a request that waits is closed unanswered
        return;
    }
    const std::string handOverPrefix = std::string(kHandOverRequest) + " ";
    for (const std::unique_ptr<TChannelRequest>& request : m_channel->Take()) {
        const std::string& text = request->Text();
        if (!m_channel)
            break; // handed over: the rest were for the file's holder
        if (text == kStatusRequest)
            request->Answer(StatusText(windowStates(MapList)));
        else if (text.rfind(handOverPrefix, 0) == 0)
            request->Answer(handOver(text.substr(handOverPrefix.size())));
        else
            request->Answer("unknown request \"" + text + "\"\n");
    }
}

// The program without its window takes precedence: one that starts on the
// file (asker: its process id) asks the window to hand it over. The window
// saves its list as its close does, stops its mappings and lets go of the
// lock before it answers, and drives that program from then on as it does
// when it starts beside it. The editor's OK must reach the mappings that it
// was opened on, so while it is open the program is told to ask again.
std::string TMainForm::handOver(const std::string& asker) {
    if (Application().ActiveModal())
        return "busy: the editor is open\n";
    const unsigned long pid = std::strtoul(asker.c_str(), nullptr, 10);
    try {
        saveOrRaise();
    } catch (const std::exception& e) {
        return std::string("not handed over: ") + e.what() + "\n";
    }
    stopMapItems(MapList);
    m_channel.reset(); // its name is the program's from now on
    m_channelTimer->SetEnabled(false);
    m_lock->Release();
    m_serviceStates.clear();
    m_service =
        std::make_unique<TServiceLink>(*m_lock, pid, TServiceLink::Clock::now() + kHandOverTime);
    m_serviceTimer->SetEnabled(true);
    return kHandedOver;
}
