#pragma once
// What the window tests share beside the desktop driver: the mapping file's
// content and access to a row's mapping.

#include "DesktopDriver.h"
#include "TempFolder.h"
#include "mapping/KestranaLib.h"
#include "vcl/Application.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace app_testing {

using testing_support::ReadBytes;
using testing_support::WriteBytes;

// One section of a mapping file as the program writes it (CR LF line ends).
std::string Section(int index, const std::string& name, int32_t defaultPort,
                    const std::string& host, int32_t mappedPort, bool enabled);

TMapItem* RecordOf(TListItem* row);
uint16_t ListeningPort(TListItem* row); // the port that the row's server listens on

} // namespace app_testing
