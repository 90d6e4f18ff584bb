// The saver that the crash test kills: it rewrites the mapping file with
// version after version. Where the windows are built it saves through the
// program's own SaveMapItems from a real list; without them (a build with
// KESTRANA_GUI=OFF) through the same line writer that SaveMapItems uses.

#include "Peers.h"

#include "ini/StringList.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

#ifdef KESTRANA_RELIABILITY_MAPPING
#include "DriverFace.h"
#include "mapping/KestranaLib.h"
#include "vcl/Application.h"
#include "vcl/Forms.h"
#endif

namespace reliability {
namespace {

constexpr int kRows = 7;

struct Row {
    std::string name;
    int32_t defaultPort;
    std::string host;
    int32_t mappedPort;
    bool enabled;
};

// Names of changing length, so that the versions differ in size and a cut
// file cannot pass for a whole one.
Row rowOf(long version, int index) {
    const long mix = version * 37 + index * 101;
    return Row{"map " + std::to_string(version) + "." + std::to_string(index) + " " +
                   std::string(static_cast<size_t>(mix % 3000), 'n'),
               static_cast<int32_t>(mix % 70000 - 1000),
               "host-" + std::to_string(version) + "-" + std::to_string(index) + ".test",
               static_cast<int32_t>(version + index), (version + index) % 2 == 1};
}

void signalSaved() {
    char byte = 's';
    if (write(STDOUT_FILENO, &byte, 1) != 1)
        _exit(9); // the test has gone
}

#ifdef KESTRANA_RELIABILITY_MAPPING
int saveForEver(const std::string& file, long version) {
    int argc = 1;
    char name[] = "saver";
    char* argv[] = {name, nullptr};
    desktop_testing::PrepareHeadless();
    TApplication application(argc, argv);
    TForm form(application);
    TListView& list = *new TListView(form);
    for (int i = 0; i < kRows; ++i)
        AddMapItem(&list, std::make_unique<TMapItem>()); // stopped: no server starts
    for (;; ++version) {
        for (int i = 0; i < kRows; ++i) {
            auto* item = static_cast<TMapItem*>(list.Item(i)->Data());
            Row row = rowOf(version, i);
            item->ItemName = row.name;
            item->DefaultPort = row.defaultPort;
            item->MappedHost = row.host;
            item->MappedPort = row.mappedPort;
            item->Enabled = row.enabled;
        }
        SaveMapItems(&list, file);
        signalSaved();
    }
}
#else
int saveForEver(const std::string& file, long version) {
    for (;; ++version) {
        TStringList lines;
        for (int i = 0; i < kRows; ++i) {
            Row row = rowOf(version, i);
            lines.Add("[" + std::to_string(i) + "]");
            lines.Add("ItemName=" + row.name);
            lines.Add("DefaultPort=" + std::to_string(row.defaultPort));
            lines.Add("MappedHost=" + row.host);
            lines.Add("MappedPort=" + std::to_string(row.mappedPort));
            lines.Add(row.enabled ? "Enabled=1" : "Enabled=0");
            lines.Add("");
        }
        lines.SaveToFile(file);
        signalSaved();
    }
}
#endif

} // namespace

std::string MappingFileBytes(long version) {
    std::string bytes;
    for (int i = 0; i < kRows; ++i) {
        Row row = rowOf(version, i);
        bytes += "[" + std::to_string(i) + "]\r\n";
        bytes += "ItemName=" + row.name + "\r\n";
        bytes += "DefaultPort=" + std::to_string(row.defaultPort) + "\r\n";
        bytes += "MappedHost=" + row.host + "\r\n";
        bytes += "MappedPort=" + std::to_string(row.mappedPort) + "\r\n";
        bytes += row.enabled ? "Enabled=1\r\n" : "Enabled=0\r\n";
        bytes += "\r\n";
    }
    return bytes;
}

int RunSaver(int argc, char** argv) {
    if (argc < 2)
        return 2;
    return saveForEver(argv[0], std::atol(argv[1]));
}

} // namespace reliability
