#include "service/MappingReload.h"

#include "ini/IniFile.h"
#include "ini/TextEncoding.h"
#include "net/IdAddressText.h"
#include "rtl/IntText.h"
#include "rtl/Path.h"
#include "rtl/PlainText.h"
#include "service/ServiceStatus.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <sstream>

namespace {

std::string portText(int32_t port) {
    return rtl::IntToStr(static_cast<int32_t>(static_cast<uint32_t>(port) & 0xFFFF));
}

std::string targetOf(const TMapItem& item) {
    return IdLookup::HostPortText(item.MappedHost, portText(item.MappedPort));
}

bool sameSettings(const TMapItem& a, const TMapItem& b) {
    return a.ItemName == b.ItemName && a.MappedHost == b.MappedHost &&
           a.MappedPort == b.MappedPort && a.AllowFrom == b.AllowFrom &&
           a.ListenAddress == b.ListenAddress && a.AccessConflict == b.AccessConflict &&
           (!IsDatagramMapping(a) || IdleSecondsOf(a) == IdleSecondsOf(b));
}

// Why the record's access keys keep its server from starting, as the start
// says it; nothing when they can be read.
std::optional<std::string> accessFault(const TMapItem& item) {
    TIdMappedPortTCP probe; // the keys are read alike for either protocol's server
    try {
        SetServerAccess(probe, item);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

} // namespace

std::string ReloadSummary(const TReloadCounts& counts) {
    std::string text = "reloaded: " + std::to_string(counts.Started) + " started, " +
                       std::to_string(counts.Stopped) + " stopped, " +
                       std::to_string(counts.Changed) + " changed, " +
                       std::to_string(counts.Unchanged) + " unchanged";
    if (counts.Refused > 0)
        text += ", " + std::to_string(counts.Refused) + " refused";
    if (counts.TryingAgain > 0)
        text += ", " + std::to_string(counts.TryingAgain) + " trying again";
    return text;
}

namespace {

bool sameReading(const std::vector<std::unique_ptr<TMapItem>>& a,
                 const std::vector<std::unique_ptr<TMapItem>>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return SameMapSettings(*x, *y); });
}

std::vector<std::unique_ptr<TMapItem>>
copyReading(const std::vector<std::unique_ptr<TMapItem>>& reading) {
    std::vector<std::unique_ptr<TMapItem>> copy;
    for (const auto& item : reading) {
        copy.push_back(std::make_unique<TMapItem>());
        CopyMapSettings(*copy.back(), *item);
    }
    return copy;
}

} // namespace

std::optional<std::vector<std::unique_ptr<TMapItem>>> ReadWholeMapFile(const std::string& fileName,
                                                                       bool settled) {
    std::ifstream in(rtl::FilePath(fileName), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    const std::string text = DecodeText(bytes.view());
    // Notepad writes no line end after the last line, so a file that has
    // settled is whole without one.
    if (!settled && !text.empty() && text.back() != '\n' && text.back() != '\r')
        return std::nullopt;
    const TIniFile ini = TIniFile::FromText(text);
    std::vector<std::unique_ptr<TMapItem>> items;
    for (int section = 0; section < ini.SectionCount(); ++section)
        items.push_back(ReadMapItem(ini, section));
    return items;
}

// A name's control characters would break the line or move a terminal's
// cursor, here as in the other lines of the program.
void TMappingReload::say(const std::string& text) {
    const std::string line = rtl::ControlsAsSpaces(text);
    m_run.say(line);
    m_report += line + "\n";
}

std::vector<int> TMappingReload::pair(const std::vector<const TMapItem*>& sections) const {
    std::vector<TMappingKey> wanted, running;
    for (const TMapItem* section : sections)
        wanted.push_back({MappingEndpoint(*section), section->ItemName});
    for (const Mapping& mapping : m_run.m_mappings)
        running.push_back({MappingEndpoint(*mapping.item), mapping.item->ItemName});
    return PairMappings(wanted, running);
}

std::string TMappingReload::Apply(const std::string& fileName, TNoWindowRun::Clock::time_point now,
                                  bool settled, bool onlyChanged) {
    if (m_run.m_stopped)
        return {};
    std::optional<std::vector<std::unique_ptr<TMapItem>>> read =
        ReadWholeMapFile(fileName, settled);
    if (!read) {
        say("not reloaded: \"" + rtl::ShownPath(fileName) +
            "\" cannot be read whole; nothing changed");
        return m_report;
    }
    if (onlyChanged && m_run.m_lastReading && sameReading(*read, *m_run.m_lastReading))
        return m_report;
    m_run.m_lastReading = copyReading(*read);
    std::vector<std::unique_ptr<TMapItem>> enabled;
    std::vector<std::string> disabled; // the names of the sections that are not enabled
    for (std::unique_ptr<TMapItem>& item : *read) {
        if (item->Enabled)
            enabled.push_back(std::move(item));
        else
            disabled.push_back(item->ItemName);
    }
    std::vector<const TMapItem*> sections;
    for (const std::unique_ptr<TMapItem>& item : enabled)
        sections.push_back(item.get());
    const std::vector<int> partner = pair(sections);
    // The stops come first, so that a mapping that moved may take the
    // endpoint that another has left.
    stopUnpaired(sections, partner, disabled);

    std::vector<Mapping> next;
    for (size_t s = 0; s < enabled.size(); ++s) {
        if (partner[s] >= 0) {
            Mapping& mapping = m_run.m_mappings[static_cast<size_t>(partner[s])];
            update(mapping, std::move(enabled[s]), now);
            next.push_back(std::move(mapping));
            continue;
        }
        Mapping mapping;
        mapping.item = std::move(enabled[s]);
        mapping.givenUp = true; // until the start that update makes
        update(mapping, nullptr, now);
        next.push_back(std::move(mapping));
    }
    m_run.m_mappings = std::move(next);
    say(ReloadSummary(m_counts));
    return m_report;
}

void TMappingReload::stopUnpaired(const std::vector<const TMapItem*>& sections,
                                  const std::vector<int>& partner,
                                  const std::vector<std::string>& disabled) {
    std::vector<bool> kept(m_run.m_mappings.size(), false);
    for (const int m : partner) {
        if (m >= 0)
            kept[static_cast<size_t>(m)] = true;
    }
    for (size_t m = 0; m < m_run.m_mappings.size(); ++m) {
        if (kept[m])
            continue;
        const std::string& name = m_run.m_mappings[m].item->ItemName;
        std::string reason = "removed from the file";
        for (size_t s = 0; s < sections.size(); ++s) {
            if (partner[s] < 0 && sections[s]->ItemName == name)
                reason = "moved to " + MappingEndpoint(*sections[s]);
        }
        if (std::find(disabled.begin(), disabled.end(), name) != disabled.end())
            reason = "disabled";
        stop(m_run.m_mappings[m], " (" + reason + ")");
    }
}

void TMappingReload::stop(Mapping& mapping, const std::string& reason) {
    if (mapping.item->Server)
        mapping.item->Server->SetActive(false);
    say(mapping.item->ItemName + ": stopped" + reason);
    ++m_counts.Stopped;
}

// A mapping that does not run (its keys could not be read, or it is new;
// section is null then) starts anew with the section's settings; a running
// one keeps its server and its connections and takes the new target, access
// and name for the connections that come.
void TMappingReload::update(Mapping& mapping, std::unique_ptr<TMapItem> section,
                            TNoWindowRun::Clock::time_point now) {
    TMapItem& item = *mapping.item;
    if (section && sameSettings(item, *section)) {
        ++(mapping.givenUp ? m_counts.Refused : m_counts.Unchanged);
        return;
    }
    const TMapItem& wanted = section ? *section : item;
    const std::optional<std::string> fault = accessFault(wanted);
    const bool running = !mapping.givenUp;
    if (fault && running) {
        stop(mapping, ": " + *fault);
    } else if (fault) {
        say(wanted.ItemName + ": not started: " + *fault);
        ++m_counts.Refused;
    } else if (running) {
        sayChanges(item, wanted);
        ++m_counts.Changed;
    }
    if (section) {
        section->Server = std::move(item.Server);
        mapping.item = std::move(section);
    }
    mapping.givenUp = fault.has_value();
    if (fault) {
        mapping.failure = *fault;
        return;
    }
    if (running && mapping.item->Server)
        changeInPlace(*mapping.item);
    else
        startAnew(mapping, now);
}

void TMappingReload::sayChanges(const TMapItem& was, const TMapItem& now) {
    if (now.ItemName != was.ItemName)
        say(was.ItemName + ": renamed to " + now.ItemName);
    if (targetOf(now) != targetOf(was))
        say(now.ItemName + ": target changed to " + targetOf(now));
    if (IsDatagramMapping(now) && IdleSecondsOf(now) && IdleSecondsOf(now) != IdleSecondsOf(was))
        say(now.ItemName + ": idle time changed to " + std::to_string(*IdleSecondsOf(now)) +
            " seconds");
    if (now.AllowFrom != was.AllowFrom)
        say(now.ItemName + ": access changed to " +
            (now.AllowFrom.empty() ? std::string("everyone") : now.AllowFrom));
}

// The keys have been read by accessFault: this does not raise.
void TMappingReload::changeInPlace(const TMapItem& item) {
    ChangeServerSettings(*item.Server, item);
}

void TMappingReload::startAnew(Mapping& mapping, TNoWindowRun::Clock::time_point now) {
    mapping.delay = {};
    mapping.lastFailure.clear();
    m_run.start(mapping, now);
    const TMapItem& item = *mapping.item;
    if (item.Server && item.Server->Active()) {
        say(item.ItemName + ": started");
        ++m_counts.Started;
    } else {
        say(item.ItemName + ": not started yet, trying again: " + mapping.lastFailure);
        ++m_counts.TryingAgain;
    }
}
