/*
 * Keeps, for each section of the last mapping-file reading, a private copy of what was read beside
 * the list row that shows it, or null once that row is forgotten. TakeRows starts the pairing from
 * the list, and Shows and Forget adjust single entries. Follow pairs a new reading with the old
 * sections, deletes the rows whose section is gone, adds rows for new sections and passes changed
 * settings to the caller's change hook. FindSection and TakeFileChanges serve callers that merge
 * the file's changes into an item edited meanwhile.
 */
#include "app/FileMappings.h"

#include "ini/IniFile.h"
#include "service/ServiceStatus.h"

#include <exception>
#include <string>

namespace {

// Linear search by record identity; nullptr when no row carries the record.
TListItem* rowOf(TListView* list, const TMapItem* record) {
    for (int i = 0; i < list->Count(); ++i) {
        if (list->Item(i)->Data() == record)
            return list->Item(i);
    }
    return nullptr;
}

// Section is assigned as well as the settings, since the pairing rules compare it.
std::unique_ptr<TMapItem> copyOf(const TMapItem& item) {
    auto copy = std::make_unique<TMapItem>();
    CopyMapSettings(*copy, item);
    copy->Section = item.Section;
    return copy;
}

using TSameMapping = bool (*)(const TMapItem&, const TMapItem&);

// Which section of the last reading each of the new one is, by the first
// rule that pairs it: the same section on the same endpoint; the same
// endpoint and name, or only the endpoint (the mapping that clients know
// there, as the program without its window pairs them); the same name (a
// mapping moved to another port).
const TSameMapping kPairRules[] = {
    [](const TMapItem& a, const TMapItem& b) {
        return a.Section == b.Section && MappingEndpoint(a) == MappingEndpoint(b);
    },
    [](const TMapItem& a, const TMapItem& b) {
        return MappingEndpoint(a) == MappingEndpoint(b) && a.ItemName == b.ItemName;
    },
    [](const TMapItem& a, const TMapItem& b) { return MappingEndpoint(a) == MappingEndpoint(b); },
    [](const TMapItem& a, const TMapItem& b) { return a.ItemName == b.ItemName; },
};

} // namespace

// Rows without a record are skipped. Each section holds a copy, so later edits to a row's record
// do not alter what counts as last read.
void TFileMappings::TakeRows(const TListView& list) {
    m_sections.clear();
    for (int i = 0; i < list.Count(); ++i) {
        if (auto* record = static_cast<TMapItem*>(list.Item(i)->Data()))
            m_sections.push_back({copyOf(*record), record});
    }
}

// A null argument never matches, even though forgotten sections hold a null shown.
const TMapItem* TFileMappings::SectionOf(const TMapItem* shown) const {
    for (const Section& section : m_sections) {
        if (shown && section.shown == shown)
            return section.read.get();
    }
    return nullptr;
}

void TFileMappings::Forget(const TMapItem* shown) {
    for (Section& section : m_sections) {
        if (shown && section.shown == shown)
            section.shown = nullptr;
    }
}

void TFileMappings::Shows(TMapItem* shown, const TMapItem& read) {
    for (Section& section : m_sections) {
        if (section.shown == shown) {
            section.read = copyOf(read);
            return;
        }
    }
    m_sections.push_back({copyOf(read), shown});
}

// Each rule runs over the whole reading before the next one starts, so a stronger match is never
// taken by a weaker one. Example: old web@80 and api@81, new api@81 and web@82; the endpoint rules
// pair api, and only the name rule pairs web with its moved section.
std::vector<int> TFileMappings::pair(const TMapReading& reading) const {
    std::vector<int> partner(reading.size(), -1);
    std::vector<bool> taken(m_sections.size(), false);
    for (const TSameMapping same : kPairRules) {
        for (size_t n = 0; n < reading.size(); ++n) {
            // Each new section takes the first free old one, and each old one is taken at most
            // once.
            for (size_t w = 0; w < m_sections.size() && partner[n] < 0; ++w) {
                if (!taken[w] && same(*m_sections[w].read, *reading[n])) {
                    partner[n] = static_cast<int>(w);
                    taken[w] = true;
                }
            }
        }
    }
    return partner;
}

void TFileMappings::Follow(TListView* list, TMapReading reading, const TFollowRows& how) {
    const std::vector<int> partner = pair(reading);
    std::vector<bool> kept(m_sections.size(), false);
    for (const int w : partner) {
        if (w >= 0)
            kept[static_cast<size_t>(w)] = true;
    }
    // Rows of unpaired sections go first, before any row is added.
    for (size_t w = 0; w < m_sections.size(); ++w) {
        if (!kept[w] && m_sections[w].shown)
            DeleteMapItem(rowOf(list, m_sections[w].shown));
    }
    std::vector<std::string> failures; // "name: message", as the load gives them
    std::vector<Section> next;
    for (size_t n = 0; n < reading.size(); ++n) {
        TMapItem* shown =
            partner[n] >= 0 ? m_sections[static_cast<size_t>(partner[n])].shown : nullptr;
        const std::string name = reading[n]->ItemName;
        try {
            if (partner[n] < 0) {
                std::unique_ptr<TMapItem> record = copyOf(*reading[n]);
                shown = record.get();
                AddMapItem(list, std::move(record), how.Add);
            } else if (shown) {
                const TMapItem& was = *m_sections[static_cast<size_t>(partner[n])].read;
                TListItem* row = rowOf(list, shown);
                if (row && !SameMapSettings(was, *reading[n]))
                    how.Change(row, was, *reading[n]);
            }
        } catch (const std::exception& e) {
            failures.push_back(name + ": " + e.what());
        }
        // Every read section goes into the next state even when its row work failed.
        next.push_back({std::move(reading[n]), shown});
    }
    // The state is replaced before the failures are raised, so an exception from the raise still
    // leaves the new reading in place.
    m_sections = std::move(next);
    RaiseMapItemFailures(failures);
}

// First the same section on the same endpoint, then any section on that endpoint with equal
// settings; -1 when neither is found.
int FindSection(const TMapReading& reading, const TMapItem& was) {
    const std::string endpoint = MappingEndpoint(was);
    for (size_t i = 0; i < reading.size(); ++i) {
        if (reading[i]->Section == was.Section && MappingEndpoint(*reading[i]) == endpoint)
            return static_cast<int>(i);
    }
    for (size_t i = 0; i < reading.size(); ++i) {
        if (MappingEndpoint(*reading[i]) == endpoint && SameMapSettings(*reading[i], was))
            return static_cast<int>(i);
    }
    return -1;
}

// The access keys go together: a conflict and the values given with it
// describe one state of the section.
void TakeFileChanges(TMapItem& item, const TMapItem& was, const TMapItem& now) {
    // A field is overwritten only when the file changed it, so an edit made to an unchanged field
    // survives.
    const auto take = [](auto& field, const auto& before, const auto& after) {
        if (before != after)
            field = after;
    };
    take(item.ItemName, was.ItemName, now.ItemName);
    take(item.DefaultPort, was.DefaultPort, now.DefaultPort);
    take(item.MappedHost, was.MappedHost, now.MappedHost);
    take(item.MappedPort, was.MappedPort, now.MappedPort);
    take(item.Enabled, was.Enabled, now.Enabled);
    take(item.Protocol, was.Protocol, now.Protocol);
    take(item.IdleSeconds, was.IdleSeconds, now.IdleSeconds);
    // A change in any one access key overwrites all five.
    if (was.ListenAddress != now.ListenAddress || was.AllowFrom != now.AllowFrom ||
        was.AccessConflict != now.AccessConflict ||
        was.ListenAddressGiven != now.ListenAddressGiven ||
        was.AllowFromGiven != now.AllowFromGiven) {
        item.ListenAddress = now.ListenAddress;
        item.AllowFrom = now.AllowFrom;
        item.AccessConflict = now.AccessConflict;
        item.ListenAddressGiven = now.ListenAddressGiven;
        item.AllowFromGiven = now.AllowFromGiven;
    }
}

// A read error is thrown before any section is read, so a failed read yields no partial reading.
TMapReading ReadMapFileNow(const std::string& fileName) {
    const TIniFile ini(fileName);
    if (!ini.ReadError().empty())
        throw EMapFileReadError(fileName, ini.ReadError());
    TMapReading reading;
    for (int section = 0; section < ini.SectionCount(); ++section)
        reading.push_back(ReadMapItem(ini, section));
    return reading;
}
