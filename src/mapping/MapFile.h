#pragma once
// The mapping file: where it is, its reading into the list's rows and its
// writing from them. Main (GUI) thread only.

#include "mapping/MapList.h"
#include "mapping/MapRecord.h"
#include "vcl/ListView.h"

#include <string>
#include <vector>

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
