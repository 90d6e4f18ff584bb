#include "mapping/KestranaLib.h"

#include "DesktopDriver.h"
#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestSystem.h"
#include "ini/StringList.h"
#include "net/IdException.h"
#include "rtl/Path.h"
#include "vcl/Forms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

using namespace testing_support;

const TMapItem& recordAt(const TListView& list, int index) {
    return *static_cast<const TMapItem*>(list.Item(index)->Data());
}

class MapFile : public ::testing::Test {
  protected:
    void TearDown() override { FreeMapItems(&list); }

    // Loads the text as a mapping file into the list.
    void load(const std::string& text) {
        WriteBytes(path, text);
        LoadMapItems(&list, path);
    }

    TempFolder folder;
    const std::string path = folder.File("kestrana.ini");
    TForm form{desktop_testing::Application()};
    TListView& list = *new TListView(form);
};

TEST(MapFilePath, IsTheExecutablePathWithTheExtensionIni) {
    const struct {
        const char* fileName;
        const char* expected;
    } cases[] = {
        {"/opt/k/kestrana", "/opt/k/kestrana.ini"},
        {"build/kestrana", "build/kestrana.ini"},
        {"/opt/k/kestrana.bin", "/opt/k/kestrana.ini"},
        {"/opt/k.d/kestrana", "/opt/k.d/kestrana.ini"},
        {"/opt/k/kestrana.v1.2", "/opt/k/kestrana.v1.ini"},
        {"kestrana", "kestrana.ini"},
        // the backslash ends a folder name on Windows only
        {"C:\\k.d\\kestrana", kWindows ? "C:\\k.d\\kestrana.ini" : "C:\\k.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChangeFileExt(c.fileName, ".ini"), c.expected) << c.fileName;

    const std::filesystem::path own = MappingFilePath();
    EXPECT_TRUE(own.is_absolute()) << own;
    EXPECT_EQ(own.filename(), "mapping_tests.ini");
}

TEST(MapFilePath, OfAnInstalledProgramIsInTheUsersConfigurationFolder) {
    const struct {
        const char* configHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/home/ann/cfg", "/home/ann", "/home/ann/cfg/kestrana/kestrana.ini"},
        {nullptr, "/home/ann", "/home/ann/.config/kestrana/kestrana.ini"},
        {"", "/home/ann", "/home/ann/.config/kestrana/kestrana.ini"},
        // a relative folder would depend on where the program was started
        {"cfg", "/home/ann", "/home/ann/.config/kestrana/kestrana.ini"},
        {"/etc/xdg", nullptr, "/etc/xdg/kestrana/kestrana.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserMappingFilePath(c.configHome, c.home), c.expected)
            << (c.configHome ? c.configHome : "(unset)");
}

#ifndef _WIN32
// Started without HOME (env -i, some service managers), the installed
// program still keeps its file in the user's own home: the account
// database's, not the root folder.
TEST(MapFilePath, OfAnInstalledProgramWithoutHomeIsInTheAccountsHome) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string expected = std::string(entry->pw_dir) + "/.config/kestrana/kestrana.ini";
    EXPECT_EQ(UserMappingFilePath(nullptr, nullptr), expected);
    EXPECT_EQ(UserMappingFilePath(nullptr, ""), expected);
    EXPECT_EQ(UserMappingFilePath("cfg", nullptr), expected);
}
#endif

TEST_F(MapFile, ReadsEachSectionByTheRules) {
    struct Case {
        const char* section;
        const char* name;
        int32_t defaultPort;
        const char* host;
        int32_t mappedPort;
        bool enabled;
    };
    const Case cases[] = {
        {"[Web]\nItemName=Web\nDefaultPort=8080\nMappedHost=h\nMappedPort=80\nEnabled=0\n", "Web",
         8080, "h", 80, false},
        {"[x]\nitemname=a\ndefaultport=1\nmappedhost=b\nmappedport=2\nenabled=0\n", "a", 1, "b", 2,
         false},
        {"[x]\nITEMNAME=a\nDEFAULTPORT=1\nMAPPEDHOST=b\nMAPPEDPORT=2\n", "a", 1, "b", 2, false},
        {"[x]\nEnabled=yes\n", "NoName", 0, "", 0, false},
        {"[x]\nEnabled=5\n", "NoName", 0, "", 0, true},
        {"[x]\nEnabled=-1\n", "NoName", 0, "", 0, true},
        {"[x]\nDefaultPort=0x50\n", "NoName", 80, "", 0, false},
        {"[x]\nDefaultPort=$50\n", "NoName", 80, "", 0, false},
        {"[x]\nDefaultPort=80a\n", "NoName", 0, "", 0, false},
        {"[x]\nDefaultPort= 80\n", "NoName", 80, "", 0, false},
        {"[x]\nDefaultPort=80 \n", "NoName", 80, "", 0, false},
        {"[x]\nMappedPort=-5\n", "NoName", 0, "", -5, false},
        {"[x]\n", "NoName", 0, "", 0, false},
        {"[x]\nItemName=  Web  \nMappedHost=\" h \"\n", "Web", 0, " h ", 0, false},
        {"[x]\nItemName='Web'\n", "Web", 0, "", 0, false},
        {"[x]\nItemName=\n", "", 0, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        load(c.section);
        ASSERT_EQ(list.Count(), 1);
        const TMapItem& item = recordAt(list, 0);
        EXPECT_EQ(item.ItemName, c.name);
        EXPECT_EQ(item.DefaultPort, c.defaultPort);
        EXPECT_EQ(item.MappedHost, c.host);
        EXPECT_EQ(item.MappedPort, c.mappedPort);
        EXPECT_EQ(item.Enabled, c.enabled);
        EXPECT_EQ(item.Server->Active(), c.enabled);
        FreeMapItems(&list);
    }
}

TEST_F(MapFile, SavesTheRowsExactlyWithSectionsNumberedFromZero) {
    Listener blocker;
    const std::string text =
        "; my mappings\n[Web]\nItemName=\"Web\"\nDefaultPort=0x50\nMappedHost=h\n"
        "MappedPort=8080\nEnabled=yes\nColour=blue\n\n"
        "[Mail]\nItemName=Mail\nDefaultPort=" +
        std::to_string(blocker.Port()) + "\nMappedHost=\nMappedPort=-1\nEnabled=1\n";
    // Mail's start fails on the busy port; it is still saved as enabled.
    EXPECT_THROW(load(text), rtl::Exception);
    ASSERT_EQ(list.Count(), 2);

    SaveMapItems(&list, path);
    EXPECT_EQ(ReadBytes(path), "[0]\r\nItemName=Web\r\nDefaultPort=80\r\nMappedHost=h\r\n"
                               "MappedPort=8080\r\nEnabled=0\r\n\r\n"
                               "[1]\r\nItemName=Mail\r\nDefaultPort=" +
                                   std::to_string(blocker.Port()) +
                                   "\r\nMappedHost=\r\nMappedPort=-1\r\nEnabled=1\r\n\r\n");
}

// A file that is there but cannot be read is no file without mappings: the
// load says which file and why, and adds no row.
TEST_F(MapFile, AFileThatIsThereButCannotBeReadRaisesItsReason) {
    WriteBytes(path, "[0]\r\nItemName=Web\r\nEnabled=0\r\n");
    const std::string folderPath = folder.File("folder.ini");
    std::filesystem::create_directory(ProgramPath(folderPath));
    const struct {
        std::string file;
        std::string reason;
    } cases[] = {{path, UnreadableFile::kReason}, {folderPath, "Is a directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::optional<UnreadableFile> hold;
        if (c.file == path)
            hold.emplace(ProgramPath(path));
        try {
            LoadMapItems(&list, c.file);
            ADD_FAILURE() << "no exception";
        } catch (const EMapFileReadError& e) {
            EXPECT_EQ(e.Message(),
                      "Could not read \"" + rtl::ShownPath(c.file) + "\": " + c.reason + ".");
        }
        EXPECT_EQ(list.Count(), 0);
    }
}

TEST_F(MapFile, AnEmptyListSavesZeroBytesAndNoFileLoadsNothing) {
    LoadMapItems(&list, folder.File("absent.ini"));
    EXPECT_EQ(list.Count(), 0);
    load("");
    EXPECT_EQ(list.Count(), 0);
    load("\xEF\xBB\xBF; nothing but a comment\r\nItemName=outside any section\r\n");
    EXPECT_EQ(list.Count(), 0);

    WriteBytes(path, "old content");
    SaveMapItems(&list, path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(MapFile, ASavedListLoadsBackTheSame) {
    const TMapItem items[] = {
        {"Stra\xC3\x9F"
         "e",
         8080, "example.invalid", 80, false, nullptr},
        {"", -1, "", 70000, false, nullptr},
        {"a=b;c", 2147483647, "10.0.0.1", -2147483647 - 1, false, nullptr},
        {"Same", 1, "h", 1, false, nullptr},
        {"Same", 1, "h", 1, false, nullptr},
    };
    for (const TMapItem& item : items) {
        auto copy = std::make_unique<TMapItem>();
        *copy = {item.ItemName,   item.DefaultPort, item.MappedHost,
                 item.MappedPort, item.Enabled,     nullptr};
        AddMapItem(&list, std::move(copy));
    }
    SaveMapItems(&list, path);

    TListView& loaded = *new TListView(form);
    LoadMapItems(&loaded, path);
    ASSERT_EQ(loaded.Count(), static_cast<int>(std::size(items)));
    for (int i = 0; i < loaded.Count(); ++i) {
        const TMapItem& item = recordAt(loaded, i);
        EXPECT_EQ(item.ItemName, items[i].ItemName);
        EXPECT_EQ(item.DefaultPort, items[i].DefaultPort);
        EXPECT_EQ(item.MappedHost, items[i].MappedHost);
        EXPECT_EQ(item.MappedPort, items[i].MappedPort);
        EXPECT_EQ(item.Enabled, items[i].Enabled);
        EXPECT_EQ(loaded.Item(i)->Caption(), items[i].ItemName);
    }
    FreeMapItems(&loaded);
}

// A line break inside a value would give the file lines of its own: keys,
// sections, whole mappings that nobody entered.
TEST_F(MapFile, AValueIsSavedUpToItsFirstLineBreak) {
    const struct {
        const char* name;
        const char* host;
        const char* savedName;
        const char* savedHost;
    } cases[] = {
        {"Web\n[1]\nItemName=Injected\nEnabled=1", "h", "Web", "h"},
        {"Mail\rEnabled=1", "h\r\n[1]\r\nDefaultPort=81", "Mail", "h"},
        {"\nItemName=Injected", "\rMappedHost=elsewhere", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AddMapItem(&list,
                   std::make_unique<TMapItem>(TMapItem{c.name, 0, c.host, 0, false, nullptr}));
        SaveMapItems(&list, path);
        FreeMapItems(&list);
        EXPECT_EQ(ReadBytes(path), "[0]\r\nItemName=" + std::string(c.savedName) +
                                       "\r\nDefaultPort=0\r\nMappedHost=" + c.savedHost +
                                       "\r\nMappedPort=0\r\nEnabled=0\r\n\r\n");

        LoadMapItems(&list, path);
        ASSERT_EQ(list.Count(), 1);
        const TMapItem& loaded = recordAt(list, 0);
        EXPECT_EQ(loaded.ItemName, c.savedName);
        EXPECT_EQ(loaded.MappedHost, c.savedHost);
        EXPECT_EQ(loaded.DefaultPort, 0);
        EXPECT_FALSE(loaded.Enabled);
        FreeMapItems(&list);
    }
}

// The reader takes one pair of quotes off a value; the save puts one more
// pair around a value that is in quotes of its own, so that every value
// reads back as it was, however often the file is saved.
TEST_F(MapFile, EveryValueReadsBackTheSameAfterASave) {
    const struct {
        const char* written; // in the file
        const char* held;    // read from it
        const char* saved;   // written by the save
    } cases[] = {
        {"'\"x\"'", "\"x\"", "\"\"x\"\""},
        {"\"'x'\"", "'x'", "''x''"},
        {"'\"\"'", "\"\"", "\"\"\"\""},
        {"\"''\"", "''", "''''"},
        {"'\"'", "\"", "\""},
        {"\"x'", "\"x'", "\"x'"},
        {"x\"", "x\"", "x\""},
        {"\"x\"y", "\"x\"y", "\"x\"y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        load(std::string("[a]\r\nItemName=") + c.written + "\r\nMappedHost=" + c.written +
             "\r\nAllowFrom=" + c.written + "\r\nListenAddress=" + c.written + "\r\n");
        for (int round = 0; round < 3; ++round) { // as written, then as saved twice
            ASSERT_EQ(list.Count(), 1);
            const TMapItem& item = recordAt(list, 0);
            EXPECT_EQ(item.ItemName, c.held);
            EXPECT_EQ(item.MappedHost, c.held);
            EXPECT_EQ(item.AllowFrom, c.held);
            EXPECT_EQ(item.ListenAddress, c.held);
            SaveMapItems(&list, path);
            FreeMapItems(&list);
            EXPECT_EQ(ReadBytes(path), std::string("[0]\r\nItemName=") + c.saved +
                                           "\r\nDefaultPort=0\r\nMappedHost=" + c.saved +
                                           "\r\nMappedPort=0\r\nEnabled=0\r\nListenAddress=" +
                                           c.saved + "\r\nAllowFrom=" + c.saved + "\r\n\r\n");
            LoadMapItems(&list, path);
        }
        FreeMapItems(&list);
    }
}

// A failed start does not end the loading: every section becomes a row, and
// the failures arrive together at the end, each line led by its mapping's
// name, since the same message twice says nothing of which mapping failed.
TEST_F(MapFile, LoadingGoesOnPastFailedStartsAndReportsThemTogether) {
    Listener busyA;
    Listener busyB;
    const std::string text =
        "[a]\nItemName=A\nEnabled=1\nDefaultPort=" + std::to_string(busyA.Port()) +
        "\n[b]\nItemName=B\nEnabled=1\nDefaultPort=0\n"
        "[c]\nItemName=C\nEnabled=1\nDefaultPort=" +
        std::to_string(busyB.Port()) + "\n[d]\nItemName=D\n";
    const std::string bindFailure = EIdCouldNotBindSocket().Message();
    try {
        load(text);
        FAIL() << "the failed starts were not reported";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "A: " + bindFailure + "\nC: " + bindFailure);
    }
    ASSERT_EQ(list.Count(), 4);
    const char* shown[] = {"Down", "Active", "Down", "Down"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.Item(i)->Caption(), std::string(1, static_cast<char>('A' + i)));
        EXPECT_EQ(list.Item(i)->SubItems().at(3), shown[i]);
    }
    EXPECT_TRUE(recordAt(list, 2).Enabled);
}

// A single failure too: its message alone does not say which mapping it is.
TEST_F(MapFile, ASingleFailedStartIsReportedWithItsMappingsName) {
    Listener busy;
    const std::string text =
        "[a]\nItemName=Web\nEnabled=1\nDefaultPort=" + std::to_string(busy.Port()) +
        "\n[b]\nItemName=B\n";
    try {
        load(text);
        FAIL() << "the failed start was not reported";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Web: " + EIdCouldNotBindSocket().Message());
    }
    EXPECT_EQ(list.Count(), 2);
}

// The bytes of a file in UTF-16 with its mark, from the compiler's own
// UTF-16 of the text.
std::string utf16(std::u16string_view text, bool little) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += little ? low : high;
        bytes += little ? high : low;
    }
    return bytes;
}

// Notepad's "Unicode" and PowerShell 5.1's Out-File write UTF-16 with a
// byte-order mark: the mappings are shown, a name beyond ASCII too, and the
// save writes the file back in its encoding, byte for byte. A file with a
// UTF-8 mark is saved without it, as it always was.
TEST_F(MapFile, AUtf16FileShowsItsMappingsAndIsSavedBackInItsEncoding) {
    const std::u16string text =
        u"[0]\r\nItemName=Caf\u00e9 \u65e5\r\nDefaultPort=8080\r\nMappedHost=h\r\n"
        u"MappedPort=80\r\nEnabled=0\r\n\r\n"
        u"[1]\r\nItemName=Mail\r\nDefaultPort=25\r\nMappedHost=m\r\nMappedPort=2525\r\n"
        u"Enabled=0\r\n\r\n";
    const std::string utf8 =
        "[0]\r\nItemName=Caf\xC3\xA9 \xE6\x97\xA5\r\nDefaultPort=8080\r\nMappedHost=h\r\n"
        "MappedPort=80\r\nEnabled=0\r\n\r\n"
        "[1]\r\nItemName=Mail\r\nDefaultPort=25\r\nMappedHost=m\r\nMappedPort=2525\r\n"
        "Enabled=0\r\n\r\n";
    const struct {
        const char* what;
        std::string bytes, saved;
    } cases[] = {
        {"UTF-16 little-endian", utf16(text, true), utf16(text, true)},
        {"UTF-16 big-endian", utf16(text, false), utf16(text, false)},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, utf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.bytes);
        ASSERT_EQ(list.Count(), 2);
        EXPECT_EQ(list.Item(0)->Caption(), "Caf\xC3\xA9 \xE6\x97\xA5");
        EXPECT_EQ(list.Item(0)->SubItems().front(), "h");
        EXPECT_EQ(recordAt(list, 0).DefaultPort, 8080);
        EXPECT_EQ(list.Item(1)->Caption(), "Mail");
        EXPECT_EQ(recordAt(list, 1).MappedPort, 2525);
        SaveMapItems(&list, path);
        EXPECT_EQ(ReadBytes(path), c.saved);
        FreeMapItems(&list);
    }
}

TEST_F(MapFile, AFailedSaveIsReportedWithThePath) {
    const std::string unreachable = folder.File("absent/kestrana.ini");
    AddMapItem(&list, std::make_unique<TMapItem>());
    try {
        SaveMapItems(&list, unreachable);
        FAIL() << "the failed save was silent";
    } catch (const EFileSaveError& e) {
        EXPECT_NE(e.Message().find(unreachable), std::string::npos) << e.Message();
    }
}

} // namespace
