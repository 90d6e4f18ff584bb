// The timer of a form, on the real loop of its face: its ticks come from
// whichever loop runs, stop when it is disabled, never run inside one
// another when a handler runs a loop of its own (as a message box does), and
// what a handler raises goes to the error display.

#include "vcl/Timer.h"
#include "DesktopDriver.h"
#include "vcl/Forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

using namespace desktop_testing;

TEST(Timer, TicksComeFromTheLoopUntilItIsDisabled) {
    TForm form(Application());
    auto* timer = new TTimer(form);
    int ticks = 0;
    timer->OnTimer = [&ticks] { ++ticks; };
    timer->SetInterval(20);
    Pump();
    EXPECT_EQ(ticks, 0) << "disabled until enabled";
    timer->SetEnabled(true);
    EXPECT_TRUE(WaitUntil([&] { return ticks >= 3; }, 10s));
    timer->SetEnabled(false);
    Pump();
    const int stopped = ticks;
    EXPECT_FALSE(WaitUntil([&] { return ticks > stopped; }, 300ms));
}

// Win32 dispatches a thread timer's WM_TIMER in any loop, the handler's own
// too; Qt itself holds a timer's ticks back while its handler runs.
TEST(Timer, AHandlerThatRunsALoopIsNotEnteredAgainAndItsFailureIsShown) {
    TForm form(Application());
    auto* timer = new TTimer(form);
    ErrorRecorder recorder;
    int depth = 0, deepest = 0, ticks = 0;
    timer->OnTimer = [&] {
        ++ticks;
        ++depth;
        deepest = std::max(deepest, depth);
        WaitUntil([] { return false; }, 100ms); // a box's loop, in which ticks are due
        --depth;
        throw std::runtime_error("Tick failed");
    };
    timer->SetInterval(10);
    timer->SetEnabled(true);
    EXPECT_TRUE(WaitUntil([&] { return ticks >= 2; }, 10s));
    timer->SetEnabled(false);
    EXPECT_EQ(deepest, 1);
    ASSERT_FALSE(recorder.Texts().empty());
    EXPECT_EQ(recorder.Texts().front(), "Tick failed.");
}

} // namespace
