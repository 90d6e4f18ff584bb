// The file writing on a Windows file system: attributes and the read-only
// mark. Windows' behaviour is what they check: under Wine the read-only mark
// is a file without write permission, which root may still write, so there
// the first case cannot be shown and says so.

#include "LinesText.h"
#include "TempFolder.h"
#include "fs/FileReplace.h"
#include "fs/ReplaceSeamWin.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using namespace testing_support;

TEST(FileReplaceWin, AReadOnlyFileIsNotSavedAndSaysWhy) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    WriteBytes(path, "old");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "this system let the test open a read-only file for writing (as Wine "
                        "does when run as root)";
    }
    try {
        ReplaceFileContent(path, linesText({"new"}));
        ADD_FAILURE() << "a read-only file was saved";
    } catch (const EFileSaveError& e) {
        EXPECT_EQ(e.Message(), "Cannot save file \"" + path + "\". Access is denied.");
    }
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

TEST(FileReplaceWin, TheReplacedFileKeepsItsAttributes) {
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    WriteBytes(path, "old");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ReplaceFileContent(path, linesText({"new"}));
    EXPECT_EQ(ReadBytes(path), "new\r\n");
    const DWORD attributes = GetFileAttributesA(path.c_str());
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << std::hex << attributes;
    EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

// A message is in the system's code page: a folder whose letters it has is
// named with them, not with the UTF-8 bytes that the program holds.
TEST(FileReplaceWin, AFailedSaveShowsThePathInTheCodePage) {
    if (GetACP() != 1252)
        GTEST_SKIP() << "the case is written for code page 1252; this system has " << GetACP();
    const TempFolder folder("Caf\xC3\xA9"); // "Café"
    const std::string missing = folder.File("absent\\map.ini");
    try {
        ReplaceFileContent(missing, linesText({"x"}));
        FAIL() << "a save into a missing folder succeeded";
    } catch (const EFileSaveError& e) {
        EXPECT_NE(e.Message().find("Caf\xE9\\absent\\map.ini\". "), std::string::npos)
            << e.Message();
    }
}

// Each outcome that ReplaceFileW's documentation names, brought about by a
// stand-in for the call: the folder holds the whole old or the whole new
// content under the file's name, or else under the names that the message
// gives, and nothing else.
namespace outcomes {

int g_calls = 0;
HANDLE g_held = INVALID_HANDLE_VALUE; // another program's hold on the new file

int fail(DWORD error) {
    SetLastError(error);
    return 0;
}
// Another program holds the new file without letting it be renamed.
void holdNewFile(const wchar_t* replacement) {
    g_held =
        CreateFileW(replacement, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}
// The old file could not be removed (held for a moment): both keep their names.
int busyOnce(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    return ++g_calls == 1 ? fail(ERROR_UNABLE_TO_REMOVE_REPLACED)
                          : file_write_testing::SystemReplace(replaced, replacement, backup);
}
int alwaysBusy(const wchar_t*, const wchar_t*, const wchar_t*) {
    ++g_calls;
    return fail(ERROR_UNABLE_TO_REMOVE_REPLACED);
}
// The new file could not be renamed: with a backup name both keep their names.
int notRenamed(const wchar_t*, const wchar_t*, const wchar_t*) {
    ++g_calls;
    return fail(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
}
// The same without a backup name: the old file is gone, the new one keeps its name.
int oldGone(const wchar_t* replaced, const wchar_t*, const wchar_t*) {
    ++g_calls;
    DeleteFileW(replaced);
    return fail(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
}
int oldGoneNewHeld(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    holdNewFile(replacement);
    return oldGone(replaced, replacement, backup);
}
// The new file could not be moved: the old one is under the backup name, the
// new one keeps its own.
int oldMoved(const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
    ++g_calls;
    MoveFileW(replaced, backup);
    return fail(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
}
int oldMovedNewHeld(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    holdNewFile(replacement);
    return oldMoved(replaced, replacement, backup);
}
// Any other error: both keep their names.
int denied(const wchar_t*, const wchar_t*, const wchar_t*) {
    ++g_calls;
    return fail(ERROR_ACCESS_DENIED);
}

struct Outcome {
    const char* name;
    file_write_testing::ReplaceCall call;
    std::optional<std::string> underName; // the content under the file's name, if any
    int calls;                            // the replace's calls
    size_t namedInMessage;                // files kept and named in the message
    bool fails;
};

// CTest shows the case by its name, not by its bytes.
void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << outcome.name;
}

const Outcome kOutcomes[] = {
    {"1175 once: tried again", busyOnce, "new\r\n", 2, 0, false},
    {"1175 throughout", alwaysBusy, "old", 6, 0, true},
    {"1176, both names kept", notRenamed, "old", 1, 0, true},
    {"1176, old file gone", oldGone, "new\r\n", 1, 0, false},
    {"1176, old file gone, new one held", oldGoneNewHeld, std::nullopt, 1, 1, true},
    {"1177", oldMoved, "new\r\n", 1, 0, false},
    {"1177, new one held", oldMovedNewHeld, std::nullopt, 1, 2, true},
    {"access denied", denied, "old", 1, 0, true},
};

// The quoted names after the file's own in a message.
std::vector<std::string> namesIn(const std::string& message) {
    std::vector<std::string> names;
    size_t at = message.find("\". ");
    while (at != std::string::npos) {
        const size_t open = message.find('"', at + 1);
        const size_t close = open == std::string::npos ? open : message.find('"', open + 1);
        if (close == std::string::npos)
            break;
        names.push_back(message.substr(open + 1, close - open - 1));
        at = close;
    }
    return names;
}

class ReplaceOutcome : public ::testing::TestWithParam<Outcome> {
  protected:
    ~ReplaceOutcome() override {
        file_write_testing::SetReplaceCall(nullptr);
        if (g_held != INVALID_HANDLE_VALUE)
            CloseHandle(g_held);
        g_held = INVALID_HANDLE_VALUE;
        g_calls = 0;
    }
};

TEST_P(ReplaceOutcome, TheFolderAlwaysHoldsAWholeContentUnderANameGiven) {
    const Outcome& outcome = GetParam();
    const TempFolder folder;
    const std::string path = folder.File("map.ini");
    WriteBytes(path, "old");
    file_write_testing::SetReplaceCall(outcome.call);

    std::string message;
    const auto start = std::chrono::steady_clock::now();
    try {
        ReplaceFileContent(path, linesText({"new"}));
    } catch (const EFileSaveError& e) {
        message = e.Message();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (g_held != INVALID_HANDLE_VALUE)
        CloseHandle(g_held);
    g_held = INVALID_HANDLE_VALUE;

    EXPECT_EQ(!message.empty(), outcome.fails) << message;
    EXPECT_EQ(message.rfind(outcome.fails ? "Cannot save file \"" + path + "\". " : "", 0), 0u);
    EXPECT_EQ(g_calls, outcome.calls);
    if (outcome.calls > 2) {
        EXPECT_GT(seconds, 0.5) << "tried again without a pause";
    }
    if (outcome.underName) {
        EXPECT_EQ(ReadBytes(path), *outcome.underName);
    } else {
        EXPECT_FALSE(std::filesystem::exists(ProgramPath(path)));
    }

    const std::vector<std::string> named = namesIn(message);
    ASSERT_EQ(named.size(), outcome.namedInMessage) << message;
    if (!named.empty()) {
        EXPECT_EQ(ReadBytes(named[0]), "new\r\n") << message;
    }
    if (named.size() > 1) {
        EXPECT_EQ(ReadBytes(named[1]), "old") << message;
    }
    EXPECT_EQ(EntriesIn(folder.Path()), (outcome.underName ? 1u : 0u) + named.size());
}

INSTANTIATE_TEST_SUITE_P(Documented, ReplaceOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<Outcome>& param) {
                             std::string name;
                             for (const char* c = param.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace outcomes

} // namespace
