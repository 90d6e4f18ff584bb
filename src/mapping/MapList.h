#pragma once
// The mappings of the main window's list: each row owns one TMapItem through
// its data pointer, and each TMapItem owns its server. These routines alone
// create, change and free the rows' mappings. Main (GUI) thread only.

#include "mapping/MapRecord.h"
#include "vcl/ListView.h"

#include <functional>
#include <memory>

// Copies the source's settings into the row's record (unless they are the
// same record), stops the server, gives it the settings, starts it when
// Enabled, and shows the record on the row. A failed start still shows the
// row, stopped, and then raises on; so does a ListenAddress or AllowFrom
// that cannot be read when the mapping is to start (rtl::Exception
// 'Invalid AllowFrom value "<value>".'). A null row, a row without a record or a
// null source does nothing.
void ApplyMapItem(TListItem* row, TMapItem* source);

// How a row's mapping takes its record's settings: ApplyMapItem, or, in a
// window whose mappings another program runs, a way that starts no server.
using TMapItemApply = std::function<void(TListItem* row, TMapItem* record)>;

// Shows the row's record as ApplyMapItem does, but with the state given
// instead of its server's: for a mapping that another program runs. No
// server is touched. A null row or one without a record does nothing.
void ShowMapItem(TListItem* row, bool running);

// Gives the record a new server and appends a row that owns the record, then
// applies it (with apply, when given). When the start fails the row stays
// (stopped) and the exception goes on. Returns the new row.
TListItem* AddMapItem(TListView* list, std::unique_ptr<TMapItem> record);
TListItem* AddMapItem(TListView* list, std::unique_ptr<TMapItem> record,
                      const TMapItemApply& apply);

// Applies every row whose mapping is enabled, in row order, as a start does;
// the failures as LoadMapItems reports them, after the last row.
void StartMapItems(TListView* list);

// Destroys the row's server (stopping it first), its record and the row.
// A null row does nothing.
void DeleteMapItem(TListItem* row);

// Destroys every row's server, in row order, one after another, then every
// record and every row.
void FreeMapItems(TListView* list);
