// The real program in a real X window: started from a copy beside its own
// mapping file under a virtual X display, it shows its window, relays through
// a running mapping, and saves its list when a service manager stops it.
// Also the real program's end when its save fails (under Qt's offscreen
// platform, no display needed).

#include "ChildProcessPosix.h"
#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestSystem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// A child process whose output goes nowhere (Qt and Xvfb talk on it) and
// whose standard error goes to the given file.
class Process : public ChildProcess {
  public:
    Process(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::string& errorFile = "/dev/null")
        : ChildProcess(args, environment, {"/dev/null", errorFile}) {}
};

std::vector<std::string> environmentWith(const std::string& display) {
    std::vector<std::string> entries =
        EnvironmentWithout({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    entries.push_back("DISPLAY=" + display);
    return entries;
}

// Whether the process has set a handler for the signal (its SigCgt mask).
bool catchesSignal(pid_t pid, int signalNumber) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signalNumber - 1)) & 1;
    return false;
}

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// Starts Xvfb on a display number of its own choosing and reads it back.
// No reset when the last client leaves: the test's own probes come and go,
// and a program that connects while the server resets is refused.
std::string startDisplay(std::unique_ptr<Process>& server, const std::string& xvfb) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    fcntl(fds[0], F_SETFD, FD_CLOEXEC); // only the write end goes to Xvfb
    server = std::make_unique<Process>(
        std::vector<std::string>{xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp", "-noreset"},
        environmentWith(""));
    close(fds[1]);
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    char c;
    while (poll(&readable, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

TEST(RealWindow, ShowsRelaysAndSavesOnSigterm) {
    const std::string xvfb = findProgram("Xvfb");
    const std::string xwininfo = findProgram("xwininfo");
    if (xvfb.empty() || xwininfo.empty())
        GTEST_SKIP() << "Xvfb or xwininfo is missing: install the packages xvfb and x11-utils "
                        "(scripts/deps.sh display)";

    const TempFolder temp("Łukasz-Ωμέγα-日本");
    const fs::path& folder = temp.Path();

    // a copy of the program, so that the mapping file beside the build is not touched
    const fs::path program = folder / "kestrana";
    fs::copy_file(KESTRANA_PROGRAM, program);
    Target echo{Target::EchoHandler};
    const uint16_t port = RefusingPort();
    WriteBytes(folder / "kestrana.ini",
               "[Echo]\nitemname=Echo\nDEFAULTPORT=" + std::to_string(port) +
                   "\nMappedHost=127.0.0.1\nMappedPort=" + std::to_string(echo.Port()) +
                   "\nEnabled=1\n");

    std::unique_ptr<Process> server;
    const std::string display = startDisplay(server, xvfb);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    Process kestrana({program.string()}, environmentWith(display));
    ASSERT_GT(kestrana.Pid(), 0);

    std::string window;
    const bool mapped = WaitFor(
        [&] {
            window = run(xwininfo + " -display " + display + " -name 'Kestrana v1.1' 2>/dev/null");
            return window.find("IsViewable") != std::string::npos;
        },
        20s);
    ASSERT_TRUE(mapped) << "no mapped window with the caption \"Kestrana v1.1\"; the windows:\n"
                        << run(xwininfo + " -display " + display + " -root -tree 2>&1");
    EXPECT_NE(window.find("Width: 559\n"), std::string::npos) << window;
    EXPECT_NE(window.find("Height: 279\n"), std::string::npos) << window;

    Client client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("through the real window"));
    EXPECT_EQ(client.ReadExactly(23, 5s), "through the real window");

    ASSERT_EQ(kill(kestrana.Pid(), SIGTERM), 0);
    const std::optional<int> status = kestrana.WaitForExit(20s);
    ASSERT_TRUE(status.has_value()) << "the program did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_TRUE(client.WaitForEnd(5s));
    EXPECT_EQ(ReadBytes(folder / "kestrana.ini"),
              "[0]\r\nItemName=Echo\r\nDefaultPort=" + std::to_string(port) +
                  "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(echo.Port()) +
                  "\r\nEnabled=1\r\n\r\n");
}

// A stop request is not the user at the screen: a save that fails then goes
// to standard error, and the program ends without a box that waits for a
// click (which would hold up the end of a service or a session).
TEST(RealProgram, AFailedSaveAtSigtermGoesToStandardErrorAndTheProgramEnds) {
    const TempFolder temp;
    const fs::path& folder = temp.Path();
    const fs::path program = folder / "kestrana";
    fs::copy_file(KESTRANA_PROGRAM, program);
    const fs::path file = folder / "kestrana.ini";
    const uint16_t port = RefusingPort();
    WriteBytes(file, "[0]\nItemName=Echo\nDefaultPort=" + std::to_string(port) +
                         "\nMappedHost=127.0.0.1\nMappedPort=1\nEnabled=1\n");
    std::vector<std::string> environment = environmentWith("");
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    const fs::path errors = folder / "stderr.txt";
    Process kestrana({program.string()}, environment, errors.string());
    ASSERT_GT(kestrana.Pid(), 0);
    ASSERT_TRUE(WaitFor([&] { return catchesSignal(kestrana.Pid(), SIGTERM); }, 20s))
        << "the program did not come up to its loop";
    // A folder where the file was: no one can save over it, not even root.
    fs::remove(file);
    fs::create_directory(file);

    ASSERT_EQ(kill(kestrana.Pid(), SIGTERM), 0);
    const std::optional<int> status = kestrana.WaitForExit(20s);
    ASSERT_TRUE(status.has_value()) << "the program waits behind its box after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_TRUE(IsFree(port));
    const std::string shown = ReadBytes(errors);
    EXPECT_NE(shown.find("kestrana: Cannot save file \"" + file.string() + "\""), std::string::npos)
        << shown;
}

// The window with its connection log in a FIFO (offscreen). A reader that
// takes the header and leaves does not end the program with SIGPIPE; a
// reader that never reads holds neither the end nor the exit code: SIGTERM
// ends it with exit code 0 after the log's bounded wait, which says how many
// lines it did not write.
TEST(RealProgram, ALogInAFifoNeitherEndsNorHoldsTheWindow) {
    for (const bool readerLeaves : {true, false}) {
        SCOPED_TRACE(readerLeaves ? "a reader that leaves" : "a reader that never reads");
        const TempFolder temp;
        const fs::path& folder = temp.Path();
        const fs::path program = folder / "kestrana";
        fs::copy_file(KESTRANA_PROGRAM, program);
        const uint16_t port = RefusingPort();
        WriteBytes(folder / "kestrana.ini",
                   "[0]\nItemName=Echo\nDefaultPort=" + std::to_string(port) +
                       "\nMappedHost=127.0.0.1\nMappedPort=" + std::to_string(RefusingPort()) +
                       "\nEnabled=1\n");
        const fs::path fifo = folder / "connections.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        std::vector<std::string> environment = environmentWith("");
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        const fs::path errors = folder / "stderr.txt";
        Process kestrana({program.string(), "--log", fifo.string()}, environment, errors.string());
        ASSERT_GT(kestrana.Pid(), 0);
        ASSERT_TRUE(WaitFor([&] { return catchesSignal(kestrana.Pid(), SIGTERM); }, 20s))
            << "the program did not come up to its loop";
        char header[256];
        ASSERT_TRUE(WaitFor([&] { return read(reader, header, sizeof header) > 0; }))
            << ReadBytes(errors);
        if (readerLeaves) {
            close(reader);
            reader = -1;
        }
        // clients one after another, each to its end (and so its line): a
        // few after the reader has gone; when nobody reads, until the FIFO
        // is full, then some more, whose lines wait
        int queued = 0;
        for (int i = 0; i < 20000 && queued < (readerLeaves ? 5 : 100); ++i) {
            Client client(port);
            ASSERT_TRUE(client.WaitForEnd()) << i << " " << ReadBytes(errors);
            int held = 0;
            if (reader >= 0)
                ioctl(reader, FIONREAD, &held);
            if (readerLeaves || held > 60000)
                ++queued;
        }
        if (readerLeaves) {
            EXPECT_TRUE(WaitFor([&] {
                return ReadBytes(errors).find("Could not write the connection log") !=
                       std::string::npos;
            })) << ReadBytes(errors);
        }
        ASSERT_FALSE(kestrana.WaitForExit(200ms).has_value()) << "ended before SIGTERM";
        ASSERT_EQ(kill(kestrana.Pid(), SIGTERM), 0);
        const std::optional<int> status = kestrana.WaitForExit(20s);
        ASSERT_TRUE(status.has_value()) << "no end after SIGTERM; " << ReadBytes(errors);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
        EXPECT_TRUE(IsFree(port));
        const std::string said = ReadBytes(errors);
        if (!readerLeaves) {
            EXPECT_NE(said.find(" connection log lines were not written."), std::string::npos)
                << said;
        }
        if (reader >= 0)
            close(reader);
    }
}

} // namespace
