#pragma once
// The mappings: each row of the main window's list owns one TMapItem through
// its data pointer, and each TMapItem owns its server. These routines alone
// create, change and free mappings and read and write the mapping file.
// Main (GUI) thread only.

#include "mapping/MapRecord.h"
#include "rtl/Exception.h"
#include "vcl/ListView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// Runs the editor for a new mapping (no row) or for the row's mapping; with
// apply, the outcome of OK is applied that way, a new mapping's too.
void EditMapItem(TListView* list, TListItem* row);
void EditMapItem(TListView* list, TListItem* row, const TMapItemApply& apply);

// The file name with its extension (the part from the last '.' after the
// last folder delimiter) replaced by the given one, or with it appended when
// there is none.
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);

// The mapping file: the running executable's path with the extension ".ini";
// in a build with KESTRANA_USER_CONFIG (an installed program, which every
// user shares from a folder that they may not write), the user's own file,
// UserMappingFilePath of $XDG_CONFIG_HOME and $HOME.
std::string MappingFilePath();

// "<configHome>/kestrana/kestrana.ini"; when configHome is null, empty or
// not absolute, "<home>/.config/kestrana/kestrana.ini", with the home from
// the system's account database (rtl::AccountHome) when home is null or
// empty.
std::string UserMappingFilePath(const char* configHome, const char* home);

// Appends one mapping per section of the file, in file order, starting the
// enabled ones. A missing file gives no mappings; one that is there but
// cannot be read raises EMapFileReadError and gives none. Mappings that
// fail to start keep their rows; after the last section one rtl::Exception
// reports them, one line for each, in file order, each line led by the
// mapping's name and ": ".
void LoadMapItems(TListView* list);
void LoadMapItems(TListView* list, const std::string& fileName);
// The same, each new row applied with apply instead of ApplyMapItem.
void LoadMapItems(TListView* list, const std::string& fileName, const TMapItemApply& apply);

// One rtl::Exception of the lines ("name: message", one a failed start), one
// line each; nothing when there are none.
void RaiseMapItemFailures(const std::vector<std::string>& lines);

// Rewrites the whole file from the rows, in row order, sections "[0]" up,
// in the encoding that the file has (a UTF-16 one kept, TextEncoding.h).
// The user's own mapping file (see MappingFilePath) gets its missing folders
// first, readable by the user alone.
// A failed save raises EFileSaveError; it leaves the old file as it was
// unless the file had to be written in place (see ReplaceFileContent).
void SaveMapItems(TListView* list);
void SaveMapItems(TListView* list, const std::string& fileName);

// Writes the records to the file as SaveMapItems writes its rows (in this
// order, sections "[0]" up), replacing it the same safe way; the one place
// where the mapping file is written.
void SaveMapRecords(const std::vector<const TMapItem*>& items, const std::string& fileName);
