// The real kestrana.exe without its window, started from a console program
// (this test) with its standard error handed over as a file: it relays
// through the enabled mapping of its file, ends on the console's Ctrl+C, at
// the end of the session and on a WM_CLOSE to its hidden window with exit
// code 0, and leaves the file as it was.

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

// kestrana.exe copied beside its file, started with --no-window and the
// further arguments in this console; ended (TerminateProcess) on destruction
// if still there.
class Program {
  public:
    Program(const TempFolder& folder, const std::wstring& arguments)
        : m_errors(folder.File("stderr.txt")) {
        const fs::path program = folder.Path() / "kestrana.exe";
        fs::copy_file(KESTRANA_PROGRAM, program);
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        m_errorFile = CreateFileW(ProgramPath(m_errors).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = m_errorFile;
        startup.hStdError = m_errorFile;
        std::wstring command = L"\"" + program.wstring() + L"\" --no-window" + arguments;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process)) {
            CloseHandle(process.hThread);
            m_process = process.hProcess;
        }
    }
    ~Program() {
        if (m_process) {
            if (WaitForSingleObject(m_process, 0) != WAIT_OBJECT_0)
                TerminateProcess(m_process, 99);
            CloseHandle(m_process);
        }
        CloseHandle(m_errorFile);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return m_process != nullptr; }
    DWORD ProcessId() const { return GetProcessId(m_process); }
    std::string Errors() const { return ReadBytes(m_errors); }
    bool WaitForError(const std::string& text, std::chrono::milliseconds deadline = 30s) const {
        return WaitFor([&] { return Errors().find(text) != std::string::npos; }, deadline);
    }
    std::optional<DWORD> WaitForExit(std::chrono::milliseconds deadline = 30s) const {
        if (WaitForSingleObject(m_process, static_cast<DWORD>(deadline.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        return code;
    }

  private:
    std::string m_errors;
    HANDLE m_errorFile = INVALID_HANDLE_VALUE;
    HANDLE m_process = nullptr;
};

// The program's hidden top-level window, which takes the end of the session.
HWND endWindowOf(DWORD processId) {
    struct Search {
        DWORD processId;
        HWND found = nullptr;
    } search{processId};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            char name[64] = {};
            GetClassNameA(window, name, sizeof name);
            if (owner == s.processId && std::string(name) == "KestranaNoWindowEnd") {
                s.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A file with one enabled mapping to an echo target, the program started
// on it in a console of this test's own, and one relay through it.
class NoWindowUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteBytes(folder.Path() / "kestrana.ini", file);
        // a console of its own, whichever this test program was given
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
        program.emplace(folder, arguments);
        ASSERT_TRUE(program->Started()) << GetLastError();
        const std::string started = "Web: listening on 0.0.0.0:" + std::to_string(port) +
                                    ", relaying to 127.0.0.1:" + std::to_string(echo.Port());
        ASSERT_TRUE(program->WaitForError(started)) << program->Errors();
        Client client(port);
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Send("under Wine"));
        EXPECT_EQ(client.ReadExactly(10), "under Wine");
    }

    // Ended with exit code 0, its port free and its file as it was.
    void expectEndedCleanly() {
        const std::optional<DWORD> code = program->WaitForExit();
        ASSERT_TRUE(code.has_value()) << "no end; " << program->Errors();
        EXPECT_EQ(*code, 0u);
        EXPECT_TRUE(IsFree(port));
        EXPECT_EQ(ReadBytes(folder.Path() / "kestrana.ini"), file);
    }

    const TempFolder folder;
    Target echo{Target::EchoHandler};
    const uint16_t port = RefusingPort();
    const std::string file =
        "[Web]\r\nItemName=Web\r\nDefaultPort=" + std::to_string(port) +
        "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(echo.Port()) +
        "\r\nEnabled=1\r\n; by hand\r\n";
    std::optional<Program> program;
    std::wstring arguments;
};

// GenerateConsoleCtrlEvent reaches every process of the console, this one
// too, which ignores it.
TEST_F(NoWindowUnderWine, EndsOnCtrlC) {
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    expectEndedCleanly();
    SetConsoleCtrlHandler(nullptr, FALSE);
}

// The end of the session as the system sends it to top-level windows: the
// process may be ended as soon as WM_ENDSESSION returns, so the mapping has
// stopped by then. (Wine sends these only at its own shut down; the test
// sends them as the system would.)
TEST_F(NoWindowUnderWine, StopsItsMappingsBeforeTheEndOfTheSessionReturns) {
    const HWND window = endWindowOf(program->ProcessId());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    SendMessageA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_TRUE(IsFree(port)) << "still listening when the end of the session returned";
    expectEndedCleanly();
}

// A copy started without a console (from a shortcut, the Task Scheduler)
// has no Ctrl+C: the installer and the uninstaller post WM_CLOSE to its
// hidden window instead, which ends it the same orderly way.
TEST_F(NoWindowUnderWine, EndsOnAClosePostedToItsHiddenWindow) {
    const HWND window = endWindowOf(program->ProcessId());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0)) << GetLastError();
    expectEndedCleanly();
}

// With a log: the line of the relay above, once it has ended, written by
// the time the program has ended on Ctrl+C. The log's name holds letters
// that no one code page has, which the program's arguments keep.
class NoWindowLogUnderWine : public NoWindowUnderWine {
  protected:
    NoWindowLogUnderWine() { arguments = L" --log \"" + log.wstring() + L"\""; }
    const fs::path log =
        folder.Path() / L"connections \u0141ukasz \u03A9\u03BC\u03AD\u03B3\u03B1 \u65E5\u672C.log";
};

TEST_F(NoWindowLogUnderWine, WritesALinePerConnection) {
    ASSERT_TRUE(WaitFor([&] {
        return ReadBytes(log).find("client closed\n") != std::string::npos;
    })) << ReadBytes(log)
        << program->Errors();
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    expectEndedCleanly();
    SetConsoleCtrlHandler(nullptr, FALSE);
    const std::string text = ReadBytes(log);
    const std::string header =
        "began\tmapping\tclient\ttarget\tclient_to_target\ttarget_to_client\tseconds\tend\n";
    ASSERT_EQ(text.rfind(header, 0), 0u) << text;
    const std::string fields = "\tWeb\t127.0.0.1:";
    EXPECT_NE(text.find(fields, header.size()), std::string::npos) << text;
    EXPECT_NE(text.find("\t127.0.0.1:" + std::to_string(echo.Port()) + "\t10\t10\t"),
              std::string::npos)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

// A program that can never relay ends with exit code 1 and the reason, so
// that whatever watches it sees the failure: a folder in the place of its
// file, or one mapping whose access key is given twice.
TEST(NoWindowEndUnderWine, EndsWithExitCodeOneAndTheReasonWhenNothingCanRun) {
    {
        const TempFolder folder;
        fs::create_directory(folder.Path() / "kestrana.ini");
        Program program(folder, L"");
        ASSERT_TRUE(program.Started()) << GetLastError();
        EXPECT_EQ(program.WaitForExit(), 1u) << program.Errors();
        const std::string errors = program.Errors();
        EXPECT_EQ(errors.rfind("Could not read \"", 0), 0u) << errors;
        EXPECT_NE(errors.find("kestrana.ini\": Is a directory."), std::string::npos) << errors;
    }
    const TempFolder folder;
    WriteBytes(folder.Path() / "kestrana.ini",
               "[Web]\r\nItemName=Web\r\nDefaultPort=0\r\nMappedHost=127.0.0.1\r\nMappedPort=1\r\n"
               "Enabled=1\r\nAllowFrom=\r\nALLOWFROM=127.0.0.2\r\n");
    Program program(folder, L"");
    ASSERT_TRUE(program.Started()) << GetLastError();
    EXPECT_EQ(program.WaitForExit(), 1u) << program.Errors();
    const std::string errors = program.Errors();
    EXPECT_EQ(
        errors.rfind("Web: not started: AllowFrom is given more than once in section [Web].", 0),
        0u)
        << errors;
    EXPECT_NE(errors.find("kestrana.ini\" can start."), std::string::npos) << errors;
}

// The end of the session with a connection open: its stopped line is in the
// log by the time WM_ENDSESSION returns, after which the system may end the
// process at once.
TEST_F(NoWindowLogUnderWine, WritesItsLastLinesBeforeTheEndOfTheSessionReturns) {
    Client open(port);
    ASSERT_TRUE(open.Send("x"));
    EXPECT_EQ(open.ReadExactly(1), "x");
    ASSERT_TRUE(WaitFor([&] {
        return ReadBytes(log).find("client closed\n") != std::string::npos;
    })) << ReadBytes(log);
    const HWND window = endWindowOf(program->ProcessId());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    SendMessageA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    const std::string text = ReadBytes(log);
    EXPECT_NE(text.find("\t1\t1\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\tstopped\n"), std::string::npos) << text;
    expectEndedCleanly();
}

} // namespace
