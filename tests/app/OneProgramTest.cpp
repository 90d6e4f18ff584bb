// The real program, twice on one mapping file (the window under Qt's
// offscreen platform): the second one leaves the first and the file alone.
// A second window says so in a box and ends with exit code 0 once the box
// goes (here by SIGTERM, which the box takes as the window does); a second
// program without its window names the holder on standard error and ends
// with exit code 1. A holder killed with SIGKILL leaves nothing behind that
// keeps the next one from starting. A program without its window takes
// precedence over a window: the window hands the mappings over to it, and
// runs them again once it ends.

#include "ChildProcessPosix.h"
#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

enum class Mode { Window, NoWindow };

const char* modeName(Mode mode) {
    return mode == Mode::Window ? "Window" : "NoWindow";
}

// Whether the process has set a handler for the signal (its SigCgt mask):
// the window's loop and its box take SIGTERM, the program before them does not.
bool catchesSignal(pid_t pid, int signalNumber) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signalNumber - 1)) & 1;
    return false;
}

// A copy of the program beside its mapping file in a folder of the test's
// own, with a runtime folder of its own (which the lock does not depend
// on), and no display.
class Folder {
  public:
    Folder() {
        fs::copy_file(KESTRANA_PROGRAM, m_temp.File("kestrana"));
        fs::create_directory(m_temp.File("runtime"));
        chmod(m_temp.File("runtime").c_str(), 0700);
    }
    std::string File(const std::string& name) const { return m_temp.File(name); }

  private:
    TempFolder m_temp;
};

// How the program was started: from a desktop session (its runtime folder
// and home set), or as cron, su or ssh may start it, with neither; or so,
// as the user nobody, whose home in the account database cannot be made.
enum class Session { Desktop, None, Nobody };

class Program {
  public:
    Program(const Folder& folder, Mode mode, const std::string& name,
            Session session = Session::Desktop, const std::vector<std::string>& more = {})
        : m_errors(folder.File(name + ".txt")), m_output(folder.File(name + ".out")),
          m_process(arguments(folder, mode, session, more), environment(folder, session),
                    {m_output, m_errors}) {}

    pid_t Pid() const { return m_process.Pid(); }
    std::string Errors() const { return ReadBytes(m_errors); }
    std::string Output() const { return ReadBytes(m_output); }
    // The exit code once it has ended normally within the deadline; -1 when
    // a signal ended it.
    std::optional<int> WaitForExit(std::chrono::milliseconds deadline = 20s) {
        const std::optional<int> status = m_process.WaitForExit(deadline);
        if (!status)
            return std::nullopt;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    // The window's loop or its box is up: it takes SIGTERM (the program
    // without its window waits for it with the signal blocked instead).
    bool WaitForEndSignals() const {
        return WaitFor([&] { return catchesSignal(Pid(), SIGTERM); }, 20s);
    }
    bool Running() const { return kill(Pid(), 0) == 0; }

  private:
    static std::vector<std::string> arguments(const Folder& folder, Mode mode, Session session,
                                              const std::vector<std::string>& more) {
        std::vector<std::string> args{folder.File("kestrana")};
        if (session == Session::Nobody)
            args.insert(args.begin(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        if (mode == Mode::NoWindow)
            args.push_back("--no-window");
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    static std::vector<std::string> environment(const Folder& folder, Session session) {
        std::vector<std::string> entries = EnvironmentWithout(
            {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "HOME"});
        entries.push_back("QT_QPA_PLATFORM=offscreen");
        if (session == Session::Desktop) {
            entries.push_back("XDG_RUNTIME_DIR=" + folder.File("runtime"));
            entries.push_back("HOME=" + folder.File("runtime"));
        }
        return entries;
    }

    std::string m_errors;
    std::string m_output;
    ChildProcess m_process;
};

bool relays(uint16_t port, const std::string& bytes) {
    Client client(port);
    return client.Connected() && client.Send(bytes) && client.ReadExactly(bytes.size()) == bytes;
}

// A file written by hand (LF line ends, a comment): any save rewrites it.
std::string handFile(uint16_t port, uint16_t target) {
    return "; by hand\n[Web]\nItemName=Web\nDefaultPort=" + std::to_string(port) +
           "\nMappedHost=127.0.0.1\nMappedPort=" + std::to_string(target) + "\nEnabled=1\n";
}

// The program on the file, up and relaying.
std::unique_ptr<Program> startRelaying(const Folder& folder, Mode mode, uint16_t port,
                                       const std::string& name) {
    auto program = std::make_unique<Program>(folder, mode, name);
    EXPECT_GT(program->Pid(), 0);
    EXPECT_TRUE(WaitFor([&] { return relays(port, name); }, 20s)) << program->Errors();
    if (mode == Mode::Window) {
        EXPECT_TRUE(program->WaitForEndSignals());
    }
    return program;
}

struct Pair {
    Mode first;
    Mode second;
};

class SecondProgram : public ::testing::TestWithParam<Pair> {};

TEST_P(SecondProgram, LeavesTheFirstAndTheFileAlone) {
    const Folder folder;
    Target echo{Target::EchoHandler};
    const uint16_t port = RefusingPort();
    const std::string file = handFile(port, echo.Port());
    WriteBytes(folder.File("kestrana.ini"), file);
    const std::unique_ptr<Program> first = startRelaying(folder, GetParam().first, port, "first");
    ASSERT_FALSE(::testing::Test::HasFailure());

    Program second(folder, GetParam().second, "second");
    ASSERT_GT(second.Pid(), 0);
    if (GetParam().second == Mode::Window) {
        // its box waits for the user
        ASSERT_TRUE(second.WaitForEndSignals()) << second.Errors();
        EXPECT_TRUE(second.Running());
        EXPECT_EQ(ReadBytes(folder.File("kestrana.ini")), file);
        ASSERT_EQ(kill(second.Pid(), SIGTERM), 0);
        EXPECT_EQ(second.WaitForExit(), 0);
        // (Qt's offscreen platform says a word of its own there)
        EXPECT_EQ(second.Errors().find("mapping file"), std::string::npos) << second.Errors();
    } else {
        EXPECT_EQ(second.WaitForExit(), 1);
        EXPECT_EQ(second.Errors(),
                  "Kestrana is already running with this mapping file (process " +
                      std::to_string(first->Pid()) + ", " +
                      (GetParam().first == Mode::Window ? "the window" : "without its window") +
                      ").\n");
    }
    EXPECT_EQ(ReadBytes(folder.File("kestrana.ini")), file) << "the second one saved the file";
    EXPECT_TRUE(relays(port, "still the first"));

    ASSERT_EQ(kill(first->Pid(), SIGTERM), 0);
    EXPECT_EQ(first->WaitForExit(), 0) << first->Errors();
    if (GetParam().first == Mode::Window) {
        EXPECT_EQ(ReadBytes(folder.File("kestrana.ini")).rfind("[0]\r\nItemName=Web\r\n", 0), 0u)
            << "the first window saves at its end as ever";
    }
}

std::string besideName(const ::testing::TestParamInfo<Pair>& pair) {
    return std::string(modeName(pair.param.second)) + "Beside" + modeName(pair.param.first);
}

std::string afterName(const ::testing::TestParamInfo<Pair>& pair) {
    return std::string(modeName(pair.param.second)) + "AfterKilled" + modeName(pair.param.first);
}

INSTANTIATE_TEST_SUITE_P(Modes, SecondProgram,
                         ::testing::Values(Pair{Mode::Window, Mode::Window},
                                           Pair{Mode::NoWindow, Mode::Window},
                                           Pair{Mode::NoWindow, Mode::NoWindow}),
                         besideName);

// Twice: a program restarted while the window runs the mappings (its box
// about the first one's end still up) takes them back the same way.
TEST(HandOver, AServiceTakesTheMappingsFromTheWindowAndGivesThemBackAtItsEnd) {
    using Clock = std::chrono::steady_clock;
    const Folder folder;
    Target echo{Target::EchoHandler};
    const uint16_t port = RefusingPort();
    WriteBytes(folder.File("kestrana.ini"), handFile(port, echo.Port()));
    const std::unique_ptr<Program> window = startRelaying(folder, Mode::Window, port, "window");
    ASSERT_FALSE(::testing::Test::HasFailure());

    for (const char* name : {"service", "restarted"}) {
        SCOPED_TRACE(name);
        std::optional<PortWatch> watch(port);
        const Clock::time_point begun = Clock::now();
        Program service(folder, Mode::NoWindow, name);
        ASSERT_TRUE(WaitFor(
            [&] { return service.Errors().find("Web: listening on") != std::string::npos; }, 20s))
            << service.Errors();
        const Clock::duration handOver = Clock::now() - begun;
        EXPECT_TRUE(relays(port, name));
        EXPECT_LE(watch->LongestGap(), handOver) << "no gap longer than the hand-over";
        EXPECT_TRUE(window->Running());
        EXPECT_EQ(ReadBytes(folder.File("kestrana.ini")).rfind("[0]\r\nItemName=Web\r\n", 0), 0u)
            << "saved by the window at the hand-over";

        watch.emplace(port);
        ASSERT_EQ(kill(service.Pid(), SIGTERM), 0);
        EXPECT_EQ(service.WaitForExit(), 0) << service.Errors();
        EXPECT_TRUE(WaitFor([&] { return relays(port, "the window's"); }, 10s));
        EXPECT_LT(watch->LongestGap(), 2s) << "the window runs them again, its box still up";
        watch.reset();
    }
    ASSERT_EQ(kill(window->Pid(), SIGTERM), 0);
    EXPECT_EQ(window->WaitForExit(), 0) << window->Errors();
}

class KilledHolder : public ::testing::TestWithParam<Pair> {};

TEST_P(KilledHolder, LeavesNothingThatKeepsTheNextOneFromStarting) {
    const Folder folder;
    Target echo{Target::EchoHandler};
    const uint16_t port = RefusingPort();
    WriteBytes(folder.File("kestrana.ini"), handFile(port, echo.Port()));
    std::unique_ptr<Program> first = startRelaying(folder, GetParam().first, port, "first");
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(kill(first->Pid(), SIGKILL), 0);
    EXPECT_EQ(first->WaitForExit(), -1);
    ASSERT_TRUE(IsFree(port));

    const std::unique_ptr<Program> next = startRelaying(folder, GetParam().second, port, "next");
    ASSERT_EQ(kill(next->Pid(), SIGTERM), 0);
    EXPECT_EQ(next->WaitForExit(), 0) << next->Errors();
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledHolder,
                         ::testing::Values(Pair{Mode::Window, Mode::Window},
                                           Pair{Mode::NoWindow, Mode::NoWindow},
                                           Pair{Mode::Window, Mode::NoWindow}),
                         afterName);

// The lock and the channel are found the same way whether the program was
// started from a desktop session or, as cron, su or ssh start it, without
// its runtime folder and home in the environment.
class WithoutSession : public ::testing::TestWithParam<Session> {};

TEST_P(WithoutSession, TheLockAndTheChannelAreFoundAllTheSame) {
    const Folder folder;
    Target echo{Target::EchoHandler};
    const uint16_t port = RefusingPort();
    WriteBytes(folder.File("kestrana.ini"), handFile(port, echo.Port()));
    const Session other = GetParam() == Session::None ? Session::Desktop : Session::None;
    Program first(folder, Mode::NoWindow, "first", GetParam());
    ASSERT_TRUE(WaitFor([&] { return relays(port, "first"); }, 20s)) << first.Errors();

    Program second(folder, Mode::NoWindow, "second", other);
    EXPECT_EQ(second.WaitForExit(), 1);
    EXPECT_EQ(second.Errors(), "Kestrana is already running with this mapping file (process " +
                                   std::to_string(first.Pid()) + ", without its window).\n");
    Program reload(folder, Mode::Window, "reload", other, {"--reload"});
    EXPECT_EQ(reload.WaitForExit(), 0) << reload.Errors();
    EXPECT_EQ(reload.Output(), "reloaded: 0 started, 0 stopped, 0 changed, 1 unchanged\n");

    ASSERT_EQ(kill(first.Pid(), SIGTERM), 0);
    EXPECT_EQ(first.WaitForExit(), 0) << first.Errors();
}

INSTANTIATE_TEST_SUITE_P(Started, WithoutSession,
                         ::testing::Values(Session::None, Session::Desktop),
                         [](const ::testing::TestParamInfo<Session>& session) {
                             return session.param == Session::None ? std::string("FirstWithout")
                                                                   : std::string("SecondWithout");
                         });

// A program whose lock cannot be had says why and ends with exit code 1,
// the window after its box; neither runs the mappings unlocked.
class UnlockedProgram : public ::testing::TestWithParam<Mode> {};

TEST_P(UnlockedProgram, SaysWhyAndEnds) {
    if (getuid() != 0)
        GTEST_SKIP() << "only root can start a program as another user";
    const Folder folder;
    const uint16_t port = RefusingPort();
    WriteBytes(folder.File("kestrana.ini"), handFile(port, 1));
    chmod(folder.File("kestrana.ini").c_str(), 0644);
    Program program(folder, GetParam(), "nobody", Session::Nobody);
    ASSERT_GT(program.Pid(), 0);
    if (GetParam() == Mode::Window) {
        ASSERT_TRUE(program.WaitForEndSignals()) << program.Errors();
        ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    }
    EXPECT_EQ(program.WaitForExit(), 1) << program.Errors();
    EXPECT_NE(program.Errors().find("The mapping file cannot be locked against a second program: "
                                    "Cannot create the folder \"/nonexistent\"."),
              std::string::npos)
        << program.Errors();
    EXPECT_TRUE(IsFree(port)) << "no mapping ran";
}

INSTANTIATE_TEST_SUITE_P(Modes, UnlockedProgram, ::testing::Values(Mode::Window, Mode::NoWindow),
                         [](const ::testing::TestParamInfo<Mode>& mode) {
                             return std::string(modeName(mode.param));
                         });

} // namespace
