#include "ini/IniFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>

namespace {

using testing_support::TempFolder;
using testing_support::WriteBytes;

using namespace std::string_literals;

struct ReadCase {
    const char* what;
    std::string text;
    const char* key;
    std::optional<std::string> value; // nullopt: the key reads as absent
};

const ReadCase kReadCases[] = {
    {"plain", "[s]\nItemName=Web", "ItemName", "Web"},
    {"key in small letters", "[s]\nitemname=Web", "ItemName", "Web"},
    {"key in capitals", "[s]\nITEMNAME=Web", "ItemName", "Web"},
    {"blanks around key and value", "[s]\n \t ItemName \t= \t Web \t", "ItemName", "Web"},
    {"double quotes", "[s]\nItemName=\"Web\"", "ItemName", "Web"},
    {"single quotes", "[s]\nItemName='Web'", "ItemName", "Web"},
    {"blanks inside quotes stay", "[s]\nItemName=\" Web \"", "ItemName", " Web "},
    {"blanks then quotes", "[s]\nItemName=  'Web'  ", "ItemName", "Web"},
    {"quotes that do not match", "[s]\nItemName=\"Web'", "ItemName", "\"Web'"},
    {"a lone quote", "[s]\nItemName=\"", "ItemName", "\""},
    {"empty quotes", "[s]\nItemName=\"\"", "ItemName", ""},
    {"empty value is not absent", "[s]\nItemName=", "ItemName", ""},
    {"blank value", "[s]\nItemName=   ", "ItemName", ""},
    {"key ends at the first =", "[s]\nItemName=a=b", "ItemName", "a=b"},
    {"first of two keys wins", "[s]\nItemName=one\nitemname=two", "ItemName", "one"},
    {"line without = is skipped", "[s]\nItemName\nItemName=x", "ItemName", "x"},
    {"line before any section", "ItemName=x\n[s]", "ItemName", std::nullopt},
    {"comment line", "[s]\n;ItemName=x", "ItemName", std::nullopt},
    {"empty key", "[s]\n=x", "", std::nullopt},
    {"LF line ends", "[s]\nA=1\nItemName=x\n", "ItemName", "x"},
    {"CR LF line ends", "[s]\r\nA=1\r\nItemName=x\r\n", "ItemName", "x"},
    {"CR-only line ends", "[s]\rA=1\rItemName=x\r", "ItemName", "x"},
    {"CR-only ends keep values apart", "[s]\rItemName=x\rA=1", "ItemName", "x"},
    {"byte-order mark", "\xEF\xBB\xBF[s]\nItemName=x", "ItemName", "x"},
    {"NUL bytes are text", "[s]\nItemName=a\0b"s, "ItemName", "a\0b"s},
    {"UTF-8 text unchanged",
     "[s]\nItemName=Stra\xC3\x9F"
     "e",
     "ItemName",
     "Stra\xC3\x9F"
     "e"},
    {"non-ASCII keys match exactly", "[s]\nK\xC3\x84=x", "k\xC3\xA4", std::nullopt},
    {"section header with blanks and a tail", "  [ s ] ; note\nItemName=x", "ItemName", "x"},
    {"unclosed bracket opens no section", "[s\nItemName=x", "ItemName", std::nullopt},
};

TEST(IniFile, ReadsValuesByTheRules) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.what);
        const TIniFile ini = TIniFile::FromText(c.text);
        const std::string value = ini.ReadString(0, c.key, "DEFAULT");
        if (c.value)
            EXPECT_EQ(value, *c.value);
        else
            EXPECT_EQ(value, "DEFAULT");
    }
}

TEST(IniFile, IntegersAndBooleansFollowTheIntegerTextRule) {
    struct Case {
        const char* value;
        int32_t integer; // with the default -7
        bool boolean;    // with the default false
    };
    const Case cases[] = {
        {"80", 80, true},      {" 80", 80, true},      {"80 ", 80, true},       {"0x50", 80, true},
        {"$50", 80, true},     {"80a", -7, false},     {"", -7, false},         {"0", 0, false},
        {"-1", -1, true},      {"5", 5, true},         {"yes", -7, false},      {"true", -7, false},
        {"\" 80\"", 80, true}, {"\"80 \"", -7, false}, {"$FFFFFFFF", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const TIniFile ini = TIniFile::FromText("[s]\nK=" + std::string(c.value));
        EXPECT_EQ(ini.ReadInteger(0, "K", -7), c.integer);
        EXPECT_EQ(ini.ReadBool(0, "K", false), c.boolean);
    }
    const TIniFile ini = TIniFile::FromText("[s]\n");
    EXPECT_EQ(ini.ReadInteger(0, "K", 9), 9);
    EXPECT_TRUE(ini.ReadBool(0, "K", true));
    EXPECT_EQ(ini.ReadInteger(1, "K", 9), 9) << "a section out of range reads defaults";
    EXPECT_EQ(ini.ReadString(-1, "K", "d"), "d");
}

TEST(IniFile, EverySectionHeaderIsItsOwnSectionInFileOrder) {
    const TIniFile ini = TIniFile::FromText("[Web]\nItemName=w\n[Mail]\nItemName=m\n"
                                            "[web]\nItemName=w2\n[]\nItemName=e\n");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Web", "Mail", "web", ""}));
    EXPECT_EQ(ini.ReadString(2, "ItemName", ""), "w2") << "a second Web keeps its values";
    EXPECT_EQ(ini.IndexOfSection("WEB"), 0) << "a lookup by name finds the first";
    EXPECT_EQ(ini.IndexOfSection("mail"), 1);
    EXPECT_EQ(ini.IndexOfSection("News"), -1);
    EXPECT_EQ(ini.ReadString(3, "ItemName", ""), "e");
}

// The keys whose every occurrence counts, and the sections of one name that
// another reader would take as one.
TEST(IniFile, GivesEveryValueOfAKeyAndEverySectionOfAName) {
    const TIniFile ini = TIniFile::FromText("[Web]\nAllowFrom=\nallowfrom = '1' \nA=x\n"
                                            "[Mail]\nAllowFrom=2\n[web]\nALLOWFROM=3\n");
    EXPECT_EQ(ini.ReadAllValues(0, "AllowFrom"), (std::vector<std::string>{"", "1"}));
    EXPECT_EQ(ini.ReadString(0, "AllowFrom", "-"), "") << "a read still gives the first";
    EXPECT_EQ(ini.ReadAllValues(1, "allowFROM"), (std::vector<std::string>{"2"}));
    EXPECT_TRUE(ini.ReadAllValues(1, "A").empty());
    EXPECT_TRUE(ini.ReadAllValues(3, "AllowFrom").empty()) << "a place out of range";
    EXPECT_EQ(ini.SectionsNamed("WEB"), (std::vector<int>{0, 2}));
    EXPECT_EQ(ini.SectionsNamed("Mail"), (std::vector<int>{1}));
    EXPECT_TRUE(ini.SectionsNamed("News").empty());
}

TEST(IniFile, SurvivesHostileInput) {
    EXPECT_EQ(TIniFile::FromText("").SectionCount(), 0);
    EXPECT_EQ(TIniFile::FromText("\xEF\xBB\xBF").SectionCount(), 0);
    EXPECT_EQ(TIniFile::FromText("\r\n\r\r\n\n").SectionCount(), 0);

    std::mt19937 random(12345);
    std::string garbage(1 << 20, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random());
    const TIniFile noise = TIniFile::FromText(garbage);
    for (int i = 0; i < noise.SectionCount(); ++i)
        noise.ReadInteger(i, "DefaultPort", 0);

    const std::string longValue(4 << 20, 'v');
    EXPECT_EQ(TIniFile::FromText("[s]\nItemName=" + longValue).ReadString(0, "ItemName", ""),
              longValue);

    std::string many;
    for (int i = 0; i < 10000; ++i)
        many += "[" + std::to_string(i) + "]\nDefaultPort=" + std::to_string(i) + "\n";
    const auto start = std::chrono::steady_clock::now();
    const TIniFile sections = TIniFile::FromText(many);
    ASSERT_EQ(sections.SectionCount(), 10000);
    EXPECT_EQ(sections.ReadInteger(9999, "DefaultPort", 0), 9999);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(IniFile, ReadsAFileAndTreatsAMissingOneAsEmpty) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    WriteBytes(path, "[0]\r\nItemName=x\r\n\r\n");
    const TIniFile ini(path);
    ASSERT_EQ(ini.SectionCount(), 1);
    EXPECT_EQ(ini.ReadString(0, "ItemName", ""), "x");

    EXPECT_EQ(ini.ReadError(), "");

    const TIniFile absent(folder.File("absent.ini"));
    EXPECT_EQ(absent.SectionCount(), 0);
    EXPECT_EQ(absent.ReadError(), "") << "a missing file is no failure: the first save makes it";
}

// A file that is there but cannot be read says why, so that it is not taken
// for an empty one.
TEST(IniFile, AFolderInThePlaceOfTheFileSaysWhy) {
    const TempFolder folder;
    const TIniFile ini(testing_support::ProgramText(folder.Path()));
    EXPECT_EQ(ini.SectionCount(), 0);
    EXPECT_EQ(ini.ReadError(), "Is a directory");
}

} // namespace
