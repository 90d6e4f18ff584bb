// The end signals of a program started with some of them ignored, as nohup
// starts it with SIGHUP ignored and a shell starts a background job with
// SIGINT ignored. It runs in a child process (a new image of this test
// program), so that a signal that is not handled as it should be ends or
// changes only the child.

#include "vcl/EndSignals.h"
#include "AppFixture.h"
#include "DesktopDriver.h"
#include "app/Main.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace app_testing;
using testing_support::TempFolder;

constexpr int kEndSignals[] = {SIGHUP, SIGINT, SIGTERM};

// In the child: what went wrong, or the empty text.
std::string endWithSignalsIgnoredAtTheStart() {
    for (int signalNumber : kEndSignals)
        std::signal(signalNumber, SIG_IGN);
    const TempFolder folder;
    const std::string path = folder.File("kestrana.ini");
    const std::string content = Section(0, "Idle", 0, "127.0.0.1", 1, false);
    WriteBytes(path, content);
    TMainForm window(desktop_testing::Application(), path);
    window.Show();
    {
        TEndSignals endSignals([&window] { window.CloseForEnd(); });
        for (int signalNumber : {SIGHUP, SIGINT}) {
            // raise() delivers before it returns: to the handler's pipe,
            // were a handler set, which the next passes of the loop read
            std::raise(signalNumber);
            for (int pass = 0; pass < 10; ++pass)
                desktop_testing::Pump();
            if (window.Closed())
                return "signal " + std::to_string(signalNumber) + " closed the window";
        }
        std::raise(SIGTERM);
        if (!desktop_testing::WaitUntil([&window] { return window.Closed(); }))
            return "SIGTERM did not close the window";
    }
    if (ReadBytes(path) != content)
        return "the close did not save the list";
    for (int signalNumber : kEndSignals)
        if (std::signal(signalNumber, SIG_IGN) != SIG_IGN)
            return "signal " + std::to_string(signalNumber) + " is no longer ignored";
    return {};
}

[[noreturn]] void runChild() {
    const std::string failure = endWithSignalsIgnoredAtTheStart();
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::_Exit(failure.empty() ? 0 : 1);
}

TEST(EndSignals, IgnoredAtTheStartHangUpAndInterruptStayIgnoredAndStopStillCloses) {
    // a fork of a running Qt application would copy only one of its threads;
    // the threadsafe style starts the child as a fresh process instead
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runChild(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
