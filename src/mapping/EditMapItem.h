#pragma once
// The editor of one mapping, for a new one or a row's. Main (GUI) thread
// only.

#include "mapping/MapList.h"
#include "vcl/ListView.h"

// Runs the editor for a new mapping (no row) or for the row's mapping; with
// apply, the outcome of OK is applied that way, a new mapping's too.
void EditMapItem(TListView* list, TListItem* row);
void EditMapItem(TListView* list, TListItem* row, const TMapItemApply& apply);
