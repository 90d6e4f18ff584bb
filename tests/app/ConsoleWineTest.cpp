// The real kestrana.exe at a console and away from one: its console twin
// kestrana.com, run from this console program, runs the kestrana.exe beside
// it with the same arguments, its lines on the twin's own output, and ends
// with its exit code; and a usage error of kestrana.exe started with no
// console and no handles (from a shortcut, the Run dialog) is shown in a box
// as well, where with somewhere to write it is said there alone.

#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestSystem.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

HANDLE inheritedFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return CreateFileW(ProgramPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One run of a program of the folder (kestrana.exe and kestrana.com are
// copied there): with withOutput, its standard output and error in files
// of their own; without, with no handles at all, as the shell starts a
// program of the windowed kind from a shortcut.
class Launch {
  public:
    Launch(const TempFolder& folder, const std::wstring& name, const std::wstring& arguments,
           bool withOutput)
        : m_output(folder.File("out.txt")), m_errors(folder.File("err.txt")) {
        for (const char* program : {KESTRANA_PROGRAM, KESTRANA_TWIN}) {
            const fs::path copy = folder.Path() / fs::path(program).filename();
            if (!fs::exists(copy))
                fs::copy_file(program, copy);
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        if (withOutput) {
            m_outputFile = inheritedFile(m_output);
            m_errorFile = inheritedFile(m_errors);
            startup.hStdOutput = m_outputFile;
            startup.hStdError = m_errorFile;
        }
        std::wstring command = L"\"" + (folder.Path() / name).wstring() + L"\" " + arguments;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, withOutput, 0, nullptr,
                           nullptr, &startup, &process)) {
            CloseHandle(process.hThread);
            m_process = process.hProcess;
        }
    }
    ~Launch() {
        if (m_process) {
            if (WaitForSingleObject(m_process, 0) != WAIT_OBJECT_0)
                TerminateProcess(m_process, 99);
            WaitForSingleObject(m_process, 10000);
            CloseHandle(m_process);
        }
        if (m_outputFile != INVALID_HANDLE_VALUE)
            CloseHandle(m_outputFile);
        if (m_errorFile != INVALID_HANDLE_VALUE)
            CloseHandle(m_errorFile);
    }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    bool Started() const { return m_process != nullptr; }
    DWORD ProcessId() const { return GetProcessId(m_process); }
    std::string Output() const { return ReadBytes(m_output); }
    std::string Errors() const { return ReadBytes(m_errors); }
    std::optional<DWORD> WaitForExit(std::chrono::milliseconds deadline = 30s) const {
        if (WaitForSingleObject(m_process, static_cast<DWORD>(deadline.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        return code;
    }

  private:
    std::string m_output, m_errors;
    HANDLE m_outputFile = INVALID_HANDLE_VALUE;
    HANDLE m_errorFile = INVALID_HANDLE_VALUE;
    HANDLE m_process = nullptr;
};

std::string windowText(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// The shown message box of the process, or nullptr.
HWND messageBoxOf(DWORD processId) {
    struct Search {
        DWORD processId;
        HWND found = nullptr;
    } search{processId};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            char name[16] = {};
            GetClassNameA(window, name, sizeof name);
            if (owner == s.processId && std::string(name) == "#32770" && IsWindowVisible(window)) {
                s.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

const std::wstring kTwin = fs::path(KESTRANA_TWIN).filename().wstring();
const std::wstring kProgram = fs::path(KESTRANA_PROGRAM).filename().wstring();

// What the program says and its exit code come through the twin as they
// are; an argument with a blank arrives as one, quoted as it was typed.
TEST(ConsoleTwin, EndsWithTheProgramsExitCodeAndItsLinesOnItsOwnOutput) {
    const struct {
        std::wstring arguments;
        DWORD code;
        std::string output, errors;
    } cases[] = {
        {L"--version", 0, "Kestrana " KESTRANA_VERSION "\r\n", ""},
        {L"--bogus", 2, "",
         "kestrana: unknown option '--bogus'\r\nusage: kestrana [--no-window] [--log FILE] "
         "[--reload] [--help] [--version]\r\n"},
        {L"\"--no such\" --version", 2, "",
         "kestrana: unknown option '--no such'\r\nusage: kestrana [--no-window] [--log FILE] "
         "[--reload] [--help] [--version]\r\n"},
    };
    for (const auto& c : cases) {
        const TempFolder folder;
        const Launch twin(folder, kTwin, c.arguments, true);
        ASSERT_TRUE(twin.Started()) << GetLastError();
        EXPECT_EQ(twin.WaitForExit(), c.code) << twin.Errors();
        EXPECT_EQ(twin.Output(), c.output);
        EXPECT_EQ(twin.Errors(), c.errors);
    }
}

// A twin named other.com looks for other.exe beside it.
TEST(ConsoleTwin, WithoutTheProgramBesideItSaysSoAndEndsWithExitCodeOne) {
    const TempFolder folder;
    fs::copy_file(KESTRANA_TWIN, folder.Path() / "other.com");
    const Launch twin(folder, L"other.com", L"--version", true);
    ASSERT_TRUE(twin.Started()) << GetLastError();
    EXPECT_EQ(twin.WaitForExit(), 1u);
    EXPECT_NE(twin.Errors().find("cannot start"), std::string::npos) << twin.Errors();
    EXPECT_NE(twin.Errors().find("other.exe"), std::string::npos) << twin.Errors();
}

// Ctrl+C reaches every process of the console: the program ends on it the
// orderly way, and the twin, which ignores it, waits for that end and ends
// with the program's exit code.
TEST(ConsoleTwin, CtrlCEndsTheProgramAndTheTwinEndsAfterIt) {
    const TempFolder folder;
    Target echo{Target::EchoHandler};
    const uint16_t port = RefusingPort();
    WriteBytes(folder.Path() / "kestrana.ini",
               "[Web]\r\nItemName=Web\r\nDefaultPort=" + std::to_string(port) +
                   "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(echo.Port()) +
                   "\r\nEnabled=1\r\n");
    // a console of its own, whichever this test program was given
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    const Launch twin(folder, kTwin, L"--no-window", true);
    ASSERT_TRUE(twin.Started()) << GetLastError();
    ASSERT_TRUE(
        WaitFor([&] { return twin.Errors().find("Web: listening on") != std::string::npos; }, 30s))
        << twin.Errors();
    Client client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    EXPECT_EQ(twin.WaitForExit(), 0u) << twin.Errors();
    SetConsoleCtrlHandler(nullptr, FALSE);
    EXPECT_TRUE(IsFree(port)) << "the program ended before the twin";
}

// Started as from a shortcut: no console to join (this test gives up its
// own for the start) and no handles.
TEST(UsageError, WithoutAConsoleIsShownInABoxToo) {
    const TempFolder folder;
    FreeConsole();
    const Launch program(folder, kProgram, L"--bogus", false);
    ASSERT_TRUE(program.Started()) << GetLastError();
    HWND box = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (box = messageBoxOf(program.ProcessId())) != nullptr; }, 30s))
        << "no box";
    AllocConsole();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(windowText(box), "kestrana");
    EXPECT_EQ(windowText(GetDlgItem(box, 0xFFFF)),
              "unknown option '--bogus'\n\nusage: kestrana [--no-window] [--log FILE] [--reload] "
              "[--help] [--version]\n");
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.WaitForExit(), 2u);
}

// With its standard error handed over, the program says it there and ends
// at once: no box waits for a click.
TEST(UsageError, WithSomewhereToWriteItIsSaidThereAlone) {
    const TempFolder folder;
    const Launch program(folder, kProgram, L"--bogus", true);
    ASSERT_TRUE(program.Started()) << GetLastError();
    EXPECT_EQ(program.WaitForExit(), 2u);
    EXPECT_EQ(program.Errors().rfind("kestrana: unknown option '--bogus'\r\n", 0), 0u)
        << program.Errors();
}

} // namespace
