#pragma once
// What the main window last read of its mapping file: each section's
// settings in file order, with the record of the row that shows it; how a
// new reading of the file reaches the rows, one mapping at a time; and where
// a row's mapping is in the file as it stands now. Main thread only.

#include "mapping/KestranaLib.h"

#include <functional>
#include <memory>
#include <vector>

// Every section of the file, in file order, each record without a server.
using TMapReading = std::vector<std::unique_ptr<TMapItem>>;

// How the rows take what the file changed.
struct TFollowRows {
    // The row of a new section: ApplyMapItem, or only shown beside a
    // program that runs the mappings.
    TMapItemApply Add;
    // A row whose mapping the file changed from was to now.
    std::function<void(TListItem* row, const TMapItem& was, const TMapItem& now)> Change;
};

class TFileMappings {
  public:
    // The rows that the load has just made, one per section, in file order.
    void TakeRows(const TListView& list);

    // The section as last read for the row's record; null for a mapping that
    // the window added, or whose row is gone.
    const TMapItem* SectionOf(const TMapItem* shown) const;

    // The record's row no longer shows its section (it is being removed).
    void Forget(const TMapItem* shown);

    // The record's row shows the section from now on: the window wrote it.
    void Shows(TMapItem* shown, const TMapItem& section);

    // Brings the rows to a new reading of the file, for what changed since
    // the last: a section that the file changed reaches its row (how.Change),
    // a new one gets a row at the end (how.Add), the row of one that has
    // gone is deleted (first, so that its port is free for another). A row
    // whose section did not change keeps what the user made of it. Starts
    // that fail are raised after the last, as the load raises them.
    void Follow(TListView* list, TMapReading reading, const TFollowRows& how);

  private:
    // The section of the last reading that each of the new one is (-1: a
    // new section).
    std::vector<int> pair(const TMapReading& reading) const;

    struct Section {
        std::unique_ptr<TMapItem> read; // as the file gave it
        TMapItem* shown = nullptr;      // the record of its row; null once that has gone
    };
    std::vector<Section> m_sections;
};

// The place in the reading of the section that was read as was: the one of
// the same section name and endpoint, or else one on its endpoint with the
// same settings (the sections renumbered by another window's save); -1 when
// there is none.
int FindSection(const TMapReading& reading, const TMapItem& was);

// Takes into the record each setting that the file changed from was to now;
// the others keep what the user made of them.
void TakeFileChanges(TMapItem& item, const TMapItem& was, const TMapItem& now);

// Every section of the file as it is now; a missing file has none. One that
// is there but cannot be read raises EMapFileReadError.
TMapReading ReadMapFileNow(const std::string& fileName);
