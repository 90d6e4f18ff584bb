// What only the Qt face has: Qt's own event delivery, the end signals of
// Linux, and a quit asked of Qt's loop.

#include "AppFixture.h"
#include "DesktopDriver.h"
#include "LoopbackPeers.h"
#include "app/Main.h"
#include "rtl/Exception.h"
#include "vcl/EndSignals.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

using namespace app_testing;
using namespace desktop_testing;
using namespace testing_support;

// Whatever a Qt event handler lets escape still reaches the same display.
TEST(QtFace, AnExceptionLeavingAnyEventIsShown) {
    struct Thrower : QObject {
        bool event(QEvent*) override { throw rtl::Exception("From an event"); }
    } thrower;
    ErrorRecorder recorder;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &event);
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"From an event."});
}

TEST(QtFace, TheBoxShowsPlainTextAndHoldsEveryWindow) {
    bool seen = false;
    WhenReady([&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return false;
        seen = true;
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    Application().ShowException("Could not <b>bind</b>");
    EXPECT_TRUE(seen);
}

using QtSession = WindowTest;

TEST_F(QtSession, EndSignalsCloseTheWindowTheNormalWay) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true));
        const uint16_t port = ListeningPort(window.MapList->Item(0));
        ShowActive(window);
        TEndSignals endSignals([&window] { window.CloseForEnd(); });
        ASSERT_EQ(kill(getpid(), signalNumber), 0);
        EXPECT_TRUE(WaitUntil([&window] { return window.Closed(); }));
        EXPECT_TRUE(IsFree(port));
        EXPECT_EQ(ReadBytes(path), Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true));
        std::remove(path.c_str());
    }
}

// exit() ends Qt's loop without closing any window, unlike quit(); the
// program still closes its window the normal way.
TEST_F(QtSession, AQuitOfTheMessageLoopClosesTheWindowTheNormalWay) {
    TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true));
    const uint16_t port = ListeningPort(window.MapList->Item(0));
    TApplication& application = Application();
    application.OnEnd = [&window] { window.CloseForEnd(); };
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    application.Run(window);
    application.OnEnd = nullptr;
    EXPECT_TRUE(window.Closed());
    EXPECT_TRUE(IsFree(port));
    EXPECT_EQ(ReadBytes(path), Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true));
}

} // namespace
