/*
 * Reloads the mapping file into the running mappings one section at a time. Apply reads the file
 * whole, keeps a copy as the last reading, sets disabled sections aside and reads the settings of
 * the rest. pair then matches each section to a running mapping. Unmatched running mappings are
 * stopped first, and then update leaves each section alone, changes it in place, stops it or
 * starts it anew. Every step goes through say, which feeds the mappings' stream and the report
 * that Apply returns, and adds to m_counts, which ReloadSummary turns into the closing line.
 */
#include "service/MappingReload.h"

#include "ini/IniFile.h"
#include "ini/TextEncoding.h"
#include "rtl/Path.h"
#include "rtl/PlainText.h"
#include "service/ServiceStatus.h"

#include <algorithm>
#include <fstream>
#include <sstream>

// Counts {1, 1, 1, 4, 0, 2} give "reloaded: 1 started, 1 stopped, 1 changed, 4 unchanged, 2 trying
// again", because a zero refused count leaves its part out.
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

// The four-iterator std::equal is false when the lengths differ and compares in order, so the same
// sections in another order count as a different reading.
bool sameReading(const std::vector<std::unique_ptr<TMapItem>>& a,
                 const std::vector<std::unique_ptr<TMapItem>>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return SameMapSettings(*x, *y); });
}

// Copies each item's settings into a new item, because Apply later moves the read items themselves
// into the sections and mappings.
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
    // An empty text passes the line-end check and gives an empty list; any other text gives one
    // item per ini section, in file order.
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
    m_running.Say(line);
    m_report += line + "\n";
}

std::vector<int> TMappingReload::pair(const std::vector<Section>& sections) const {
    std::vector<TMappingKey> wanted, running;
    for (const Section& section : sections)
        wanted.push_back({section.reading.Settings.Endpoint, section.item->ItemName});
    for (const TRunningMapping& mapping : m_running.Mappings())
        running.push_back({mapping.reading.Settings.Endpoint, mapping.item->ItemName});
    return PairMappings(wanted, running);
}

std::string TMappingReload::Apply(const std::string& fileName, Clock::time_point now, bool settled,
                                  bool onlyChanged) {
    if (m_running.Stopped())
        return {};
    std::optional<std::vector<std::unique_ptr<TMapItem>>> read =
        ReadWholeMapFile(fileName, settled);
    if (!read) {
        say("not reloaded: \"" + rtl::ShownPath(fileName) +
            "\" cannot be read whole; nothing changed");
        return m_report;
    }
    auto& lastReading = m_running.LastReading();
    // With onlyChanged false, an unchanged reading is applied again and still ends with a summary.
    if (onlyChanged && lastReading && sameReading(*read, *lastReading))
        return m_report;
    // The copy is taken before the items are moved out below, so the next comparison sees this
    // whole reading, disabled sections included.
    lastReading = copyReading(*read);
    std::vector<Section> sections;
    std::vector<std::string> disabled; // the names of the sections that are not enabled
    // Disabled sections are never paired; their names serve only as stopUnpaired's reason, so a
    // running mapping whose section was disabled stops.
    for (std::unique_ptr<TMapItem>& item : *read) {
        if (!item->Enabled) {
            disabled.push_back(item->ItemName);
            continue;
        }
        TMappingReading reading = ReadMappingSettings(*item);
        sections.push_back({std::move(item), std::move(reading)});
    }
    const std::vector<int> partner = pair(sections);
    // The stops come first, so that a mapping that moved may take the
    // endpoint that another has left.
    stopUnpaired(sections, partner, disabled);

    std::vector<TRunningMapping>& mappings = m_running.Mappings();
    std::vector<TRunningMapping> next;
    for (size_t s = 0; s < sections.size(); ++s) {
        if (partner[s] >= 0) {
            TRunningMapping& mapping = mappings[static_cast<size_t>(partner[s])];
            update(mapping, &sections[s], now);
            next.push_back(std::move(mapping));
            continue;
        }
        TRunningMapping mapping;
        mapping.item = std::move(sections[s].item);
        mapping.reading = std::move(sections[s].reading);
        // givenUp makes update treat this mapping as not running. With a fault it is refused
        // rather than stopped, and without one it goes to startAnew.
        mapping.givenUp = true; // until the start that update makes
        update(mapping, nullptr, now);
        next.push_back(std::move(mapping));
    }
    // The mappings that stopUnpaired stopped were never moved into next, so this drops them. The
    // result is in file order.
    mappings = std::move(next);
    say(ReloadSummary(m_counts));
    return m_report;
}

void TMappingReload::stopUnpaired(const std::vector<Section>& sections,
                                  const std::vector<int>& partner,
                                  const std::vector<std::string>& disabled) {
    std::vector<TRunningMapping>& mappings = m_running.Mappings();
    std::vector<bool> kept(mappings.size(), false);
    for (const int m : partner) {
        if (m >= 0)
            kept[static_cast<size_t>(m)] = true;
    }
    // Example: a running "web" whose section now names another endpoint gets no partner. The
    // unpaired section of that name then gives "web: stopped (moved to ...)". A disabled section
    // of the same name outranks both reasons.
    for (size_t m = 0; m < mappings.size(); ++m) {
        if (kept[m])
            continue;
        const std::string& name = mappings[m].item->ItemName;
        std::string reason = "removed from the file";
        for (size_t s = 0; s < sections.size(); ++s) {
            if (partner[s] < 0 && sections[s].item->ItemName == name)
                reason = "moved to " + sections[s].reading.Settings.Endpoint;
        }
        if (std::find(disabled.begin(), disabled.end(), name) != disabled.end())
            reason = "disabled";
        stop(mappings[m], " (" + reason + ")");
    }
}

void TMappingReload::stop(TRunningMapping& mapping, const std::string& reason) {
    if (mapping.item->Server)
        mapping.item->Server->SetActive(false);
    say(mapping.item->ItemName + ": stopped" + reason);
    ++m_counts.Stopped;
}

// A mapping that does not run (its keys could not be read, or it is new;
// section is null then) starts anew with the section's settings; a running
// one keeps its server and its connections and takes the new target, access
// and name for the connections that come.
void TMappingReload::update(TRunningMapping& mapping, Section* section, Clock::time_point now) {
    // An unchanged section keeps the running item and its server. A given-up mapping stays given
    // up and counts as refused.
    if (section && section->reading == mapping.reading) {
        ++(mapping.givenUp ? m_counts.Refused : m_counts.Unchanged);
        return;
    }
    const TMappingReading& wanted = section ? section->reading : mapping.reading;
    const std::string fault = wanted.Fault;
    const bool running = !mapping.givenUp;
    // A running mapping with a fault stops, and one not running with a fault is refused. A running
    // one without a fault reports its changes; one not running without a fault is only started
    // below.
    if (!fault.empty() && running) {
        stop(mapping, ": " + fault);
    } else if (!fault.empty()) {
        say(wanted.Settings.Name + ": not started: " + fault);
        ++m_counts.Refused;
    } else if (running) {
        sayChanges(mapping.reading.Settings, wanted.Settings);
        ++m_counts.Changed;
    }
    if (section) {
        // The server moves to the new item before the next assignment drops the old item, so the
        // server and its connections stay with the mapping.
        section->item->Server = std::move(mapping.item->Server);
        mapping.item = std::move(section->item);
        mapping.reading = std::move(section->reading);
    }
    // A mapping with a fault is kept as given up, with its fault as the failure. A later reading
    // of the same section then counts it as refused.
    mapping.givenUp = !fault.empty();
    if (!fault.empty()) {
        mapping.failure = fault;
        return;
    }
    // A running mapping with a server takes the new settings in place. Any other mapping gets a
    // fresh start.
    if (running && mapping.item->Server)
        SetServerSettings(*mapping.item->Server, mapping.reading.Settings);
    else
        startAnew(mapping, now);
}

void TMappingReload::sayChanges(const TMappingSettings& was, const TMappingSettings& now) {
    const TMappingChanges changes = ChangesBetween(was, now);
    if (changes.Name)
        say(was.Name + ": renamed to " + now.Name);
    if (changes.Target)
        say(now.Name + ": target changed to " + TargetText(now));
    if (changes.IdleTime)
        say(now.Name + ": idle time changed to " + std::to_string(now.IdleSeconds) + " seconds");
    if (changes.Access)
        say(now.Name + ": access changed to " +
            (now.AllowFromText.empty() ? std::string("everyone") : now.AllowFromText));
}

void TMappingReload::startAnew(TRunningMapping& mapping, Clock::time_point now) {
    // The delay and last failure are cleared before Start, so any failure reported afterwards
    // comes from this start.
    mapping.delay = {};
    mapping.lastFailure.clear();
    m_running.Start(mapping, now);
    const TMapItem& item = *mapping.item;
    // Only a server that exists and is active counts as started. Otherwise the line carries
    // lastFailure as Start left it.
    if (item.Server && item.Server->Active()) {
        say(item.ItemName + ": started");
        ++m_counts.Started;
    } else {
        say(item.ItemName + ": not started yet, trying again: " + mapping.lastFailure);
        ++m_counts.TryingAgain;
    }
}
