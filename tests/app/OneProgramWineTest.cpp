// The real kestrana.exe, twice on one mapping file: a second window shows
// the system's box (read and answered here as the user would), brings the
// first window to the front and ends with exit code 0, or, beside a program
// without its window, comes up beside it once the box is answered; a
// second program without its window names the holder on standard error and
// ends with exit code 1; the file stays as it was. A holder ended by TerminateProcess
// leaves nothing behind that keeps the next one from starting. A program
// without its window takes precedence over a window: the window hands the
// mappings over to it, and runs them again once it ends.

#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestSystem.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

enum class Mode { Window, NoWindow };

const char* modeName(Mode mode) {
    return mode == Mode::Window ? "Window" : "NoWindow";
}

// kestrana.exe beside its file, its standard error in a file of its own;
// ended (TerminateProcess) on destruction if still there.
class Program {
  public:
    Program(const TempFolder& folder, Mode mode, const std::string& name)
        : m_errors(folder.File(name + ".txt")) {
        const fs::path program = folder.Path() / "kestrana.exe";
        if (!fs::exists(program))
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
        std::wstring command = L"\"" + program.wstring() + L"\"";
        if (mode == Mode::NoWindow)
            command += L" --no-window";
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

    DWORD ProcessId() const { return GetProcessId(m_process); }
    std::string Errors() const { return ReadBytes(m_errors); }
    std::optional<DWORD> WaitForExit(std::chrono::milliseconds deadline = 30s) const {
        if (WaitForSingleObject(m_process, static_cast<DWORD>(deadline.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        return code;
    }
    void Terminate() const {
        TerminateProcess(m_process, 9);
        WaitForSingleObject(m_process, 10000);
    }

  private:
    std::string m_errors;
    HANDLE m_errorFile = INVALID_HANDLE_VALUE;
    HANDLE m_process = nullptr;
};

// The process's visible top-level window of the class.
HWND windowOf(DWORD processId, const char* className) {
    struct Search {
        DWORD processId;
        const char* className;
        HWND found = nullptr;
    } search{processId, className};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            char name[64] = {};
            GetClassNameA(window, name, sizeof name);
            if (owner == s.processId && IsWindowVisible(window) &&
                std::string(name) == s.className) {
                s.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND waitForWindow(DWORD processId, const char* className) {
    HWND window = nullptr;
    WaitFor([&] { return (window = windowOf(processId, className)) != nullptr; }, 30s);
    return window;
}

std::string windowText(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

bool relays(uint16_t port, const std::string& bytes) {
    Client client(port);
    return client.Connected() && client.Send(bytes) && client.ReadExactly(bytes.size()) == bytes;
}

std::string handFile(uint16_t port, uint16_t target) {
    return "; by hand\r\n[Web]\r\nItemName=Web\r\nDefaultPort=" + std::to_string(port) +
           "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(target) + "\r\nEnabled=1\r\n";
}

// The program on the file, up and relaying (a window: with its window shown).
std::unique_ptr<Program> startRelaying(const TempFolder& folder, Mode mode, uint16_t port,
                                       const std::string& name) {
    auto program = std::make_unique<Program>(folder, mode, name);
    EXPECT_TRUE(WaitFor([&] { return relays(port, name); }, 30s)) << program->Errors();
    if (mode == Mode::Window) {
        EXPECT_NE(waitForWindow(program->ProcessId(), "TKestranaForm"), nullptr);
    }
    return program;
}

struct Pair {
    Mode first;
    Mode second;
};

class SecondProgramUnderWine : public ::testing::TestWithParam<Pair> {};

TEST_P(SecondProgramUnderWine, LeavesTheFirstAndTheFileAlone) {
    const TempFolder folder;
    Target echo{Target::EchoHandler};
    const uint16_t port = RefusingPort();
    const std::string file = handFile(port, echo.Port());
    WriteBytes(folder.Path() / "kestrana.ini", file);
    const std::unique_ptr<Program> first = startRelaying(folder, GetParam().first, port, "first");
    ASSERT_FALSE(::testing::Test::HasFailure());

    // a minimised first window, which the second one is to bring back
    const HWND firstWindow = windowOf(first->ProcessId(), "TKestranaForm");
    if (firstWindow) {
        ShowWindow(firstWindow, SW_MINIMIZE);
        ASSERT_TRUE(WaitFor([&] { return IsIconic(firstWindow) != FALSE; }, 10s));
    }

    Program second(folder, GetParam().second, "second");
    if (GetParam().second == Mode::Window) {
        const HWND box = waitForWindow(second.ProcessId(), "#32770");
        ASSERT_NE(box, nullptr) << "no box";
        EXPECT_EQ(windowText(box), "kestrana"); // the program's title, from kestrana.exe
        EXPECT_EQ(windowText(GetDlgItem(box, 0xFFFF)),
                  GetParam().first == Mode::Window
                      ? "Kestrana is already running with this mapping file."
                      : "Kestrana is running without its window for this file; its mappings run "
                        "there and follow your changes.");
        EXPECT_EQ(windowOf(second.ProcessId(), "TKestranaForm"), nullptr);
        EXPECT_EQ(ReadBytes(folder.Path() / "kestrana.ini"), file);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        if (GetParam().first == Mode::NoWindow) {
            // the window comes up beside it, and its close writes nothing (every
            // change is in the file already) and leaves it running
            const HWND window = waitForWindow(second.ProcessId(), "TKestranaForm");
            ASSERT_NE(window, nullptr);
            EXPECT_TRUE(relays(port, "beside the window"));
            PostMessageA(window, WM_CLOSE, 0, 0);
            EXPECT_EQ(second.WaitForExit(), 0u);
            EXPECT_EQ(ReadBytes(folder.Path() / "kestrana.ini"), file);
            EXPECT_TRUE(relays(port, "still the first"));
            return;
        }
        EXPECT_EQ(second.WaitForExit(), 0u);
        if (firstWindow) {
            EXPECT_TRUE(WaitFor([&] { return IsIconic(firstWindow) == FALSE; }, 10s))
                << "the first window is restored";
            DWORD foreground = 0;
            GetWindowThreadProcessId(GetForegroundWindow(), &foreground);
            EXPECT_EQ(foreground, first->ProcessId()) << "the first window is brought to the front";
        }
    } else {
        EXPECT_EQ(second.WaitForExit(), 1u);
        EXPECT_EQ(second.Errors(),
                  "Kestrana is already running with this mapping file (process " +
                      std::to_string(first->ProcessId()) + ", " +
                      (GetParam().first == Mode::Window ? "the window" : "without its window") +
                      ").\r\n"); // standard error is a text stream on Windows
    }
    EXPECT_EQ(ReadBytes(folder.Path() / "kestrana.ini"), file) << "the second one saved the file";
    EXPECT_TRUE(relays(port, "still the first"));
    if (GetParam().first == Mode::Window) {
        PostMessageA(windowOf(first->ProcessId(), "TKestranaForm"), WM_CLOSE, 0, 0);
        EXPECT_EQ(first->WaitForExit(), 0u);
        EXPECT_EQ(ReadBytes(folder.Path() / "kestrana.ini").rfind("[0]\r\nItemName=Web\r\n", 0), 0u)
            << "the first window saves at its close as ever";
    }
}

std::string besideName(const ::testing::TestParamInfo<Pair>& pair) {
    return std::string(modeName(pair.param.second)) + "Beside" + modeName(pair.param.first);
}

INSTANTIATE_TEST_SUITE_P(Modes, SecondProgramUnderWine,
                         ::testing::Values(Pair{Mode::Window, Mode::Window},
                                           Pair{Mode::NoWindow, Mode::Window},
                                           Pair{Mode::NoWindow, Mode::NoWindow}),
                         besideName);

// Twice: a program started again while the window runs the mappings (its box
// about the first one's end still up) takes them back the same way.
TEST(HandOverUnderWine, AServiceTakesTheMappingsFromTheWindowAndGivesThemBackAtItsEnd) {
    using Clock = std::chrono::steady_clock;
    const TempFolder folder;
    Target echo{Target::EchoHandler};
    const uint16_t port = RefusingPort();
    WriteBytes(folder.Path() / "kestrana.ini", handFile(port, echo.Port()));
    const std::unique_ptr<Program> window = startRelaying(folder, Mode::Window, port, "window");
    ASSERT_FALSE(::testing::Test::HasFailure());

    for (const char* name : {"service", "restarted"}) {
        SCOPED_TRACE(name);
        std::optional<PortWatch> watch(port);
        const Clock::time_point begun = Clock::now();
        Program service(folder, Mode::NoWindow, name);
        ASSERT_TRUE(WaitFor(
            [&] { return service.Errors().find("Web: listening on") != std::string::npos; }, 30s))
            << service.Errors();
        const Clock::duration handOver = Clock::now() - begun;
        EXPECT_TRUE(relays(port, name));
        EXPECT_LE(watch->LongestGap(), handOver) << "no gap longer than the hand-over";
        EXPECT_FALSE(window->WaitForExit(0ms));
        EXPECT_EQ(ReadBytes(folder.Path() / "kestrana.ini").rfind("[0]\r\nItemName=Web\r\n", 0), 0u)
            << "saved by the window at the hand-over";

        watch.emplace(port);
        service.Terminate();
        EXPECT_TRUE(WaitFor([&] { return relays(port, "the window's"); }, 10s));
        EXPECT_LT(watch->LongestGap(), 2s) << "the window runs them again";
        watch.reset();
        const HWND box = waitForWindow(window->ProcessId(), "#32770");
        ASSERT_NE(box, nullptr) << "no box";
        EXPECT_EQ(windowText(GetDlgItem(box, 0xFFFF)),
                  "Kestrana without its window has ended; the window now runs the mappings.");
    }
    // its two boxes first, one after the other, then the window
    for (int shown = 0; shown < 2; ++shown) {
        const HWND box = waitForWindow(window->ProcessId(), "#32770");
        ASSERT_NE(box, nullptr) << "box " << shown;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(WaitFor([&] { return IsWindow(box) == FALSE; }, 10s));
    }
    PostMessageA(windowOf(window->ProcessId(), "TKestranaForm"), WM_CLOSE, 0, 0);
    EXPECT_EQ(window->WaitForExit(), 0u);
}

class KilledHolderUnderWine : public ::testing::TestWithParam<Pair> {};

TEST_P(KilledHolderUnderWine, LeavesNothingThatKeepsTheNextOneFromStarting) {
    const TempFolder folder;
    Target echo{Target::EchoHandler};
    const uint16_t port = RefusingPort();
    WriteBytes(folder.Path() / "kestrana.ini", handFile(port, echo.Port()));
    const std::unique_ptr<Program> first = startRelaying(folder, GetParam().first, port, "first");
    ASSERT_FALSE(::testing::Test::HasFailure());
    first->Terminate();
    ASSERT_TRUE(WaitFor([&] { return IsFree(port); }, 10s));

    const std::unique_ptr<Program> next = startRelaying(folder, GetParam().second, port, "next");
    EXPECT_EQ(next->Errors().find("already running"), std::string::npos) << next->Errors();
}

std::string afterName(const ::testing::TestParamInfo<Pair>& pair) {
    return std::string(modeName(pair.param.second)) + "AfterKilled" + modeName(pair.param.first);
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledHolderUnderWine,
                         ::testing::Values(Pair{Mode::Window, Mode::Window},
                                           Pair{Mode::NoWindow, Mode::NoWindow},
                                           Pair{Mode::Window, Mode::NoWindow}),
                         afterName);

} // namespace
