// The real program without its window, on a machine without a display: it
// relays through the enabled mappings of its file, ends on SIGTERM, SIGINT
// and SIGHUP with exit code 0 and the file as it was, tries a mapping whose
// port is taken again until it starts, and says how it was called wrong.

#include "ChildProcessPosix.h"
#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestSystem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The environment without any display, and with no Qt platform named.
std::vector<std::string> environmentWithoutDisplay() {
    std::vector<std::string> entries =
        EnvironmentWithout({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    entries.push_back("QT_QPA_PLATFORM=");
    return entries;
}

// A copy of the program beside its own mapping file, started with the
// arguments; standard output and error go to files, or standard output to
// the descriptor given.
class Program {
  public:
    Program(const TempFolder& folder, const std::vector<std::string>& arguments, int output = -1)
        : m_output(folder.File("stdout.txt")), m_errors(folder.File("stderr.txt")),
          m_process(withProgram(folder, arguments), environmentWithoutDisplay(),
                    {m_output, m_errors, output}) {}

    pid_t Pid() const { return m_process.Pid(); }
    std::string Output() const { return ReadBytes(m_output); }
    std::string Errors() const { return ReadBytes(m_errors); }

    // Whether standard error holds the text within the deadline.
    bool WaitForError(const std::string& text, std::chrono::milliseconds deadline = 20s) const {
        return WaitFor([&] { return Errors().find(text) != std::string::npos; }, deadline);
    }

    // The exit code once the program has ended normally within the deadline;
    // -1 when a signal ended it.
    std::optional<int> WaitForExit(std::chrono::milliseconds deadline = 20s) {
        const std::optional<int> status = m_process.WaitForExit(deadline);
        if (!status)
            return std::nullopt;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

  private:
    // The program's copy in the folder, then the arguments.
    static std::vector<std::string> withProgram(const TempFolder& folder,
                                                const std::vector<std::string>& arguments) {
        const std::string program = folder.File("kestrana");
        if (!fs::exists(program))
            fs::copy_file(KESTRANA_PROGRAM, program);
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return args;
    }

    std::string m_output, m_errors;
    ChildProcess m_process;
};

std::string section(const std::string& name, uint16_t port, uint16_t target, const char* enabled) {
    return "[" + name + "]\nItemName=" + name + "\nDefaultPort=" + std::to_string(port) +
           "\nMappedHost=127.0.0.1\nMappedPort=" + std::to_string(target) + "\nEnabled=" + enabled +
           "\n";
}

std::string listening(const std::string& name, uint16_t port, uint16_t target) {
    return name + ": listening on 0.0.0.0:" + std::to_string(port) +
           ", relaying to 127.0.0.1:" + std::to_string(target) + "\n";
}

bool relays(uint16_t port, const std::string& bytes) {
    Client client(port);
    return client.Connected() && client.Send(bytes) && client.ReadExactly(bytes.size()) == bytes;
}

// Whether the process has loaded a Qt platform plugin (which needs a display).
bool loadedPlatformPlugin(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/platforms/") != std::string::npos)
            return true;
    return false;
}

class NoWindowEnd : public ::testing::TestWithParam<int> {};

// A file in the form a hand writes it (LF, other case, a comment, a stopped
// mapping): a save would rewrite it in the program's own form.
TEST_P(NoWindowEnd, EndsWithExitCodeZeroAfterRelayingAndLeavesTheFileAsItWas) {
    const TempFolder folder;
    Target echo{Target::EchoHandler};
    const uint16_t web = RefusingPort();
    const uint16_t off = RefusingPort();
    const std::string file = "; by hand\n" + section("Web", web, echo.Port(), "1") +
                             "comment=kept\n" + section("Off", off, echo.Port(), "0");
    WriteBytes(folder.File("kestrana.ini"), file);

    Program program(folder, {"--no-window"});
    ASSERT_GT(program.Pid(), 0);
    ASSERT_TRUE(program.WaitForError(listening("Web", web, echo.Port()))) << program.Errors();
    EXPECT_FALSE(loadedPlatformPlugin(program.Pid()));
    EXPECT_TRUE(IsFree(off)) << "a stopped mapping does not listen";
    Client open(web);
    ASSERT_TRUE(open.Connected());
    EXPECT_TRUE(relays(web, "without a window"));

    // twice, as an impatient user does: the second one does not cut the end short
    ASSERT_EQ(kill(program.Pid(), GetParam()), 0);
    kill(program.Pid(), GetParam());
    EXPECT_EQ(program.WaitForExit(), 0) << program.Errors();
    EXPECT_TRUE(open.WaitForEnd(5s)) << "the stop ends the open relays";
    EXPECT_TRUE(IsFree(web));
    EXPECT_EQ(ReadBytes(folder.File("kestrana.ini")), file);
    EXPECT_EQ(program.Errors(), listening("Web", web, echo.Port()));
}

INSTANTIATE_TEST_SUITE_P(Signals, NoWindowEnd, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return signal.param == SIGTERM  ? "Sigterm"
                                    : signal.param == SIGINT ? "Sigint"
                                                             : "Sighup";
                         });

TEST(NoWindow, AMappingWhosePortIsTakenStartsOnceItIsFree) {
    const TempFolder folder;
    Target echo{Target::EchoHandler};
    auto held = std::make_optional<Listener>();
    const uint16_t port = held->Port();
    WriteBytes(folder.File("kestrana.ini"), section("Held", port, echo.Port(), "1"));

    Program program(folder, {"--no-window"});
    ASSERT_GT(program.Pid(), 0);
    const std::string failure = "Held: cannot listen on 0.0.0.0:" + std::to_string(port) +
                                ", trying again: Could not bind socket. Address and port are "
                                "already in use.\n";
    ASSERT_TRUE(program.WaitForError(failure)) << program.Errors();
    held.reset();
    // the next tries come 1, 2 and 4 s after the first
    ASSERT_TRUE(program.WaitForError(listening("Held", port, echo.Port()), 20s))
        << program.Errors();
    EXPECT_TRUE(relays(port, "after the retry"));
    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(program.Errors(), failure + listening("Held", port, echo.Port()));
}

TEST(NoWindow, WithoutAnEnabledMappingEndsWithExitCodeOne) {
    const struct {
        const char* name;
        std::optional<std::string> file;
    } cases[] = {
        {"no file", std::nullopt},
        {"empty file", ""},
        {"stopped mappings only", section("Off", 1, 1, "0") + section("Yes", 2, 1, "yes")},
    };
    for (const auto& c : cases) {
        const TempFolder folder;
        if (c.file)
            WriteBytes(folder.File("kestrana.ini"), *c.file);
        Program program(folder, {"--no-window"});
        EXPECT_EQ(program.WaitForExit(), 1) << c.name;
        EXPECT_NE(
            program.Errors().find("No enabled mapping in \"" + folder.File("kestrana.ini") + "\"."),
            std::string::npos)
            << c.name << ": " << program.Errors();
        EXPECT_EQ(fs::exists(folder.File("kestrana.ini")), c.file.has_value()) << c.name;
    }
}

// A program that will never relay is no running service: exit code 1 and
// the reason, so that a service manager shows the failure (and restarts it
// when told to).
TEST(NoWindow, EndsWithExitCodeOneWhenNoMappingCanEverStart) {
    const struct {
        const char* keys;
        const char* said;
    } cases[] = {
        {"AllowFrom=10.0.0.0/33\n", "Web: not started: Invalid AllowFrom value \"10.0.0.0/33\".\n"},
        {"AllowFrom=\nAllowFrom=127.0.0.2\n",
         "Web: not started: AllowFrom is given more than once in section [Web].\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const TempFolder folder;
        const uint16_t web = RefusingPort();
        WriteBytes(folder.File("kestrana.ini"),
                   section("Web", web, 1, "1") + c.keys + section("Off", 0, 1, "0"));
        Program program(folder, {"--no-window"});
        EXPECT_EQ(program.WaitForExit(), 1) << program.Errors();
        EXPECT_EQ(program.Errors(), std::string(c.said) + "No enabled mapping in \"" +
                                        folder.File("kestrana.ini") + "\" can start.\n");
        EXPECT_TRUE(IsFree(web));
    }
}

// A file that is there but cannot be read is not an empty one: its reason.
// (Root reads a file whatever its mode, so only the folder fails for it.)
TEST(NoWindow, AFileThatCannotBeReadEndsWithExitCodeOneAndTheReason) {
    const TempFolder folder;
    const std::string path = folder.File("kestrana.ini");
    fs::create_directory(path);
    {
        Program program(folder, {"--no-window"});
        EXPECT_EQ(program.WaitForExit(), 1) << program.Errors();
        EXPECT_EQ(program.Errors(), "Could not read \"" + path + "\": Is a directory.\n");
    }
    if (geteuid() == 0)
        return;
    fs::remove(path);
    WriteBytes(path, section("Web", 0, 1, "1"));
    fs::permissions(path, fs::perms::none);
    Program program(folder, {"--no-window"});
    EXPECT_EQ(program.WaitForExit(), 1) << program.Errors();
    EXPECT_EQ(program.Errors(), "Could not read \"" + path + "\": Permission denied.\n");
}

// Without a display the window cannot show: the program says what runs the
// mappings without one, instead of the toolkit's abort.
TEST(NoWindow, TheWindowWithoutADisplaySaysSoAndEndsWithExitCodeOne) {
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{}, {"--log", "connections.log"}}) {
        const TempFolder folder;
        if (arguments.size() > 1)
            arguments.back() = folder.File(arguments.back());
        WriteBytes(folder.File("kestrana.ini"), section("Web", 0, 1, "0"));
        Program program(folder, arguments);
        EXPECT_EQ(program.WaitForExit(), 1) << program.Errors();
        EXPECT_EQ(program.Errors(), "No display to show the window on; `kestrana --no-window` runs "
                                    "the mappings without one.\n");
        EXPECT_EQ(ReadBytes(folder.File("kestrana.ini")), section("Web", 0, 1, "0"));
    }
}

TEST(NoWindow, AnUnknownOptionEndsWithExitCodeTwoAndTheUsage) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--no-windows"}, {"--no-window", "-v"}, {"kestrana.ini"}}) {
        const TempFolder folder;
        WriteBytes(folder.File("kestrana.ini"), section("Web", 0, 1, "1"));
        Program program(folder, arguments);
        EXPECT_EQ(program.WaitForExit(), 2) << arguments.back();
        const std::string errors = program.Errors();
        EXPECT_NE(errors.find("'" + arguments.back() + "'\nusage: kestrana [--no-window]"),
                  std::string::npos)
            << errors;
    }
}

// The tab-separated fields of a log's line.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        result.push_back(line.substr(start, tab - start));
    result.push_back(line.substr(start));
    return result;
}

// A log in a file and on standard output: the header, then one line per
// connection as it ends, with the bytes that the client sent and got back.
TEST(NoWindow, TheLogHasALinePerConnection) {
    for (const bool toOutput : {false, true}) {
        SCOPED_TRACE(toOutput ? "standard output" : "a file");
        const TempFolder folder;
        Target echo{Target::EchoHandler};
        const uint16_t web = RefusingPort();
        WriteBytes(folder.File("kestrana.ini"), section("Web", web, echo.Port(), "1"));
        const std::string logFile = toOutput ? "-" : folder.File("connections.log");
        Program program(folder, {"--no-window", "--log", logFile});
        const auto log = [&] { return toOutput ? program.Output() : ReadBytes(logFile); };
        ASSERT_TRUE(program.WaitForError(listening("Web", web, echo.Port()))) << program.Errors();
        {
            Client client(web);
            ASSERT_TRUE(client.Send("hello"));
            EXPECT_EQ(client.ReadExactly(5), "hello");
        }
        ASSERT_TRUE(WaitFor([&] { return log().find("client closed\n") != std::string::npos; }))
            << log();
        ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
        EXPECT_EQ(program.WaitForExit(), 0) << program.Errors();
        const std::string text = log();
        const std::string header =
            "began\tmapping\tclient\ttarget\tclient_to_target\ttarget_to_client\tseconds\tend\n";
        ASSERT_EQ(text.rfind(header, 0), 0u) << text;
        const std::string line = text.substr(header.size());
        ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << text;
        const auto row = fields(line.substr(0, line.size() - 1));
        ASSERT_EQ(row.size(), 8u) << line;
        EXPECT_EQ(row[1], "Web");
        EXPECT_EQ(row[2].rfind("127.0.0.1:", 0), 0u) << row[2];
        EXPECT_EQ(row[3], "127.0.0.1:" + std::to_string(echo.Port()));
        EXPECT_EQ(row[4], "5");
        EXPECT_EQ(row[5], "5");
        EXPECT_EQ(row[7], "client closed");
        EXPECT_EQ(program.Errors(), listening("Web", web, echo.Port()));
    }
}

// The end signals are the main thread's alone: every other thread, the
// connection log's writer among them, keeps them blocked from its start, so
// that none of them ends the process by a signal's default action.
TEST(NoWindow, EveryThreadButTheMainOneKeepsTheEndSignalsBlocked) {
    const TempFolder folder;
    Target echo{Target::EchoHandler};
    const uint16_t web = RefusingPort();
    WriteBytes(folder.File("kestrana.ini"), section("Web", web, echo.Port(), "1"));
    Program program(folder, {"--no-window", "--log", folder.File("connections.log")});
    ASSERT_TRUE(program.WaitForError(listening("Web", web, echo.Port()))) << program.Errors();
    Client client(web); // a relay's thread too
    ASSERT_TRUE(client.Send("held"));
    ASSERT_EQ(client.ReadExactly(4), "held");

    const std::string pid = std::to_string(program.Pid());
    const uint64_t endSignals =
        (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGHUP - 1));
    size_t others = 0;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + pid + "/task")) {
        if (task.path().filename() == pid)
            continue; // the main thread, which takes them
        ++others;
        std::ifstream status(task.path() / "status");
        std::optional<uint64_t> blocked;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0)
                blocked = std::stoull(line.substr(7), nullptr, 16);
        ASSERT_TRUE(blocked) << task.path();
        EXPECT_EQ(*blocked & endSignals, endSignals) << "thread " << task.path().filename();
    }
    EXPECT_GE(others, 3u) << "the listener, the relay and the log's writer";
    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Errors();
}

// A log on standard output whose reader has gone: said once on standard
// error, and the relays and the end go on as ever.
TEST(NoWindow, ALogIntoAPipeWhoseReaderHasGoneIsSaidOnceAndTheRelaysGoOn) {
    const TempFolder folder;
    Target echo{Target::EchoHandler};
    const uint16_t web = RefusingPort();
    WriteBytes(folder.File("kestrana.ini"), section("Web", web, echo.Port(), "1"));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    Program program(folder, {"--no-window", "--log", "-"}, ends[1]);
    close(ends[1]);
    ASSERT_TRUE(program.WaitForError(listening("Web", web, echo.Port()))) << program.Errors();
    EXPECT_TRUE(relays(web, "one"));
    EXPECT_TRUE(relays(web, "two"));
    const std::string failure = "Could not write the connection log to standard output; its "
                                "lines are lost until it can be written again.\n";
    EXPECT_TRUE(program.WaitForError(failure)) << program.Errors();
    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Errors();
    const std::string errors = program.Errors();
    EXPECT_EQ(errors.find(failure), errors.rfind(failure)) << errors;
}

// A log in a FIFO that nobody reads: SIGTERM ends the program on time, with
// exit code 0, saying how many lines it did not write.
TEST(NoWindow, ALogThatNobodyReadsDoesNotHoldTheEnd) {
    const TempFolder folder;
    const uint16_t web = RefusingPort();
    WriteBytes(folder.File("kestrana.ini"), section("Web", web, RefusingPort(), "1"));
    const std::string fifo = folder.File("connections.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Program program(folder, {"--no-window", "--log", fifo});
    ASSERT_TRUE(program.WaitForError("Web: listening on")) << program.Errors();
    // clients one after another, each to its end (and so its line), until
    // the FIFO is full, then some more, whose lines wait
    int queued = 0;
    for (int i = 0; i < 20000 && queued < 100; ++i) {
        Client client(web);
        ASSERT_TRUE(client.WaitForEnd()) << i;
        int held = 0;
        ioctl(reader, FIONREAD, &held);
        if (held > 60000)
            ++queued;
    }
    ASSERT_EQ(queued, 100);
    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(program.WaitForExit(), 0) << program.Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_NE(program.Errors().find(" connection log lines were not written.\n"), std::string::npos)
        << program.Errors();
    close(reader);
}

// Standard output is the window's own: the log goes there without it only.
// An option after --log is an option forgotten, not the log's file.
TEST(NoWindow, TheLogOptionWithoutAFileOrToOutputWithTheWindowEndsWithExitCodeTwo) {
    const struct {
        std::vector<std::string> arguments;
        const char* said;
    } cases[] = {
        {{"--log", "-"},
         "kestrana: the connection log goes to standard output only with "
         "--no-window\n"},
        {{"--no-window", "--log"}, "kestrana: option '--log' needs a file\n"},
        {{"--log", "--no-window"}, "kestrana: option '--log' needs a file\n"},
    };
    for (const auto& c : cases) {
        const TempFolder folder;
        WriteBytes(folder.File("kestrana.ini"), section("Web", 0, 1, "1"));
        Program program(folder, c.arguments);
        EXPECT_EQ(program.WaitForExit(), 2) << c.arguments.back();
        EXPECT_EQ(program.Errors(), std::string(c.said) +
                                        "usage: kestrana [--no-window] [--log "
                                        "FILE] [--reload] [--help] [--version]\n");
        EXPECT_FALSE(fs::exists("--no-window"));
    }
}

TEST(NoWindow, HelpAndVersionGoToStandardOutput) {
    const TempFolder folder;
    {
        Program help(folder, {"--help"});
        EXPECT_EQ(help.WaitForExit(), 0);
        EXPECT_EQ(help.Output().rfind("usage: kestrana [--no-window]", 0), 0u) << help.Output();
        EXPECT_NE(help.Output().find("SIGTERM"), std::string::npos) << help.Output();
    }
    Program version(folder, {"--version"});
    EXPECT_EQ(version.WaitForExit(), 0);
    EXPECT_EQ(version.Output(), "Kestrana " KESTRANA_VERSION "\n");
    EXPECT_FALSE(fs::exists(folder.File("kestrana.ini")));
}

} // namespace
