#pragma once
// The mapping routines: the rows of the main window's list and their
// mappings (MapList.h), the mapping file (MapFile.h) and the editor
// (EditMapItem.h). Main (GUI) thread only.

#include "mapping/EditMapItem.h"
#include "mapping/MapFile.h"
#include "mapping/MapList.h"
