#pragma once
// What the window tests share beside the desktop driver: the mapping file's
// content, access to a row's mapping, and the main window on a file of the
// test's own.

#include "DesktopDriver.h"
#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "app/Main.h"
#include "mapping/KestranaLib.h"
#include "vcl/Application.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

// What a mapping whose port is taken says when it starts.
inline const std::string kBindFailure =
    "Could not bind socket. Address and port are already in use.";

// A mapping file in a folder of the test's own, an echo target for its
// mappings, and the main window made on that file.
class WindowTest : public ::testing::Test {
  protected:
    // Writes the mapping file and creates the window, which loads it.
    TMainForm& Open(const std::string& content);
    TListItem* Row(int index) const { return form->MapList->Item(index); }
    // Picks a row the way the user does: a click on it.
    void Select(int index) { desktop_testing::ClickRow(*form->MapList, index); }

    // letters outside the code page of western Windows systems: the program
    // reads and writes its file there like anywhere else
    testing_support::TempFolder folder{"Łukasz-Ωμέγα-日本"};
    std::string path = folder.File("kestrana.ini");
    testing_support::Target echo{testing_support::Target::EchoHandler};
    std::unique_ptr<TMainForm> form;
};

} // namespace app_testing
