// The window that holds its mapping file, on the service channel under the
// lock's key: a program without its window that starts on the file takes
// precedence, and the window hands its mappings over to it.

#include "app/Main.h"
#include "app/ServiceLink.h"
#include "rtl/IntText.h"
#include "service/InstanceLock.h"
#include "service/ServiceChannel.h"
#include "service/ServiceStatus.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

TMapItem* recordOf(TListItem* row) {
    return static_cast<TMapItem*>(row->Data());
}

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
    // the file is the rows now, sections numbered as the save wrote them, so
    // that the next edit finds each row's mapping as the window showed it
    int section = 0;
    for (int i = 0; i < MapList->Count(); ++i) {
        if (auto* record = static_cast<TMapItem*>(MapList->Item(i)->Data()))
            record->Section = rtl::IntToStr(section++);
    }
    m_file.TakeRows(*MapList);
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
