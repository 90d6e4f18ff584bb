/*
 * Runs the enabled mappings of the mapping file without the window. The object's state is
 * m_running, which holds the running mappings and their output stream. Load fills the mapping list
 * in file order. StartDue starts each mapping whose retry time has come and returns the shortest
 * wait. Reload hands the list to TMappingReload. StopAll ends every server. The constructor routes
 * the mappings' notices to the stream, and the destructor stops everything before it removes that
 * route.
 */
#include "service/NoWindow.h"

#include "ini/IniFile.h"
#include "rtl/Exception.h"
#include "rtl/Path.h"
#include "rtl/PlainText.h"
#include "service/MappingReload.h"

#include <algorithm>
#include <exception>

// A datagram mapping that drops new clients says so here, on its own
// thread, with the mapping's name in front.
TNoWindowRun::TNoWindowRun(std::ostream& lines) : m_running(lines) {
    SetMappingsNotice(
        [this](const std::string& text) { m_running.Say(rtl::ControlsAsSpaces(text)); });
}

TNoWindowRun::~TNoWindowRun() {
    StopAll();
    // The notice captures this, so it is cleared only after StopAll, once the servers are gone.
    SetMappingsNotice({});
}

size_t TNoWindowRun::Load(const std::string& fileName) {
    const TIniFile ini(fileName);
    if (!ini.ReadError().empty())
        throw EMapFileReadError(fileName, ini.ReadError());
    for (int section = 0; section < ini.SectionCount(); ++section) {
        std::unique_ptr<TMapItem> item = ReadMapItem(ini, section);
        // Disabled sections never enter the list, so the count returned is only enabled ones.
        if (!item->Enabled)
            continue;
        TMappingReading reading = ReadMappingSettings(*item);
        TRunningMapping& mapping = m_running.Mappings().emplace_back();
        mapping.item = std::move(item);
        mapping.reading = std::move(reading);
    }
    return m_running.Mappings().size();
}

std::chrono::milliseconds TNoWindowRun::StartDue(Clock::time_point now) {
    std::chrono::milliseconds next{-1};
    if (m_running.Stopped())
        return next;
    for (TRunningMapping& mapping : m_running.Mappings()) {
        const TMapItem& item = *mapping.item;
        // A mapping with no server yet counts as not running and is tried.
        if (mapping.givenUp || (item.Server && item.Server->Active()))
            continue;
        if (now >= mapping.nextTry)
            m_running.Start(mapping, now);
        // A failed start set nextTry to now plus its delay. For example, after three failures the
        // delay is 4 s and the wait is 4000 ms. The smallest wait across mappings is kept; -1
        // remains when none waits.
        if (!mapping.givenUp && !mapping.item->Server->Active()) {
            const auto wait =
                std::max(std::chrono::ceil<std::chrono::milliseconds>(mapping.nextTry - now),
                         std::chrono::milliseconds{0});
            if (next.count() < 0 || wait < next)
                next = wait;
        }
    }
    return next;
}

bool TNoWindowRun::AllGivenUp() const {
    const std::vector<TRunningMapping>& mappings = m_running.Mappings();
    return std::all_of(mappings.begin(), mappings.end(),
                       [](const TRunningMapping& mapping) { return mapping.givenUp; });
}

std::string TNoWindowRun::Reload(const std::string& fileName, Clock::time_point now, bool settled,
                                 bool onlyChanged) {
    return TMappingReload(m_running).Apply(fileName, now, settled, onlyChanged);
}

// Every server is told first, so that their connections end at the same
// time and the end takes as long as the slowest mapping, not their sum.
void TNoWindowRun::StopAll() {
    // Set first, so any later StartDue returns at once and starts nothing.
    m_running.SetStopped();
    for (TRunningMapping& mapping : m_running.Mappings())
        if (mapping.item->Server)
            mapping.item->Server->RequestStop();
    for (TRunningMapping& mapping : m_running.Mappings())
        mapping.item->Server.reset();
}

std::vector<TMappingState> TNoWindowRun::States() const {
    std::vector<TMappingState> states;
    for (const TRunningMapping& mapping : m_running.Mappings()) {
        const TMapItem& item = *mapping.item;
        const bool active = item.Server && item.Server->Active();
        // A failure is reported only for a mapping that is not listening.
        states.push_back({mapping.reading.Settings.Endpoint, item.ItemName, active,
                          active ? std::string() : mapping.failure});
    }
    return states;
}
