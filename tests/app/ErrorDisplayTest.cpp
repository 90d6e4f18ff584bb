#include "AppFixture.h"
#include "rtl/Exception.h"
#include "vcl/Application.h"
#include "vcl/Controls.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include <stdexcept>

namespace {

using namespace app_testing;

TEST(ErrorDisplay, AppendsAPeriodOnlyAfterABytePastThePeriod) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Failed", "Failed."},
        {"Port 80", "Port 80."},
        {"Reason:", "Reason:."},
        {"Why?", "Why?."},
        {"a/b", "a/b."},
        {"Socket Error # 111\r\nConnection refused", "Socket Error # 111\r\nConnection refused."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"(none)", "(none)"},
        {"'x'", "'x'"},
        {"\"x\"", "\"x\""},
        {"trailing space ", "trailing space "},
        {"dash-", "dash-"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorText(c.message), c.shown) << "message: " << c.message;
}

TEST(ErrorDisplay, TitleIsTheFileNameCutAtItsFirstDotInLowerCaseAfterTheFirst) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"AbcDef.exe", "Abcdef"},
        {"kestrana", "kestrana"},
        {"a.b.c", "a"},
        {"/opt/Tools/KESTRANA.bin", "Kestrana"},
        {"/home/v1.2/Prog", "Prog"}, // a dot in a folder does not count
        {"/tmp/.hidden", ""},
        {"/usr/bin/ÄBC", "Äbc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgramTitle(c.path), c.title) << "path: " << c.path;
    EXPECT_EQ(TApplication::Instance()->Title(), "app_tests");
}

TEST(ErrorDisplay, AFailingHandlerIsShownAndTheProgramGoesOn) {
    ErrorRecorder recorder;
    QWidget window;
    TButton button(QStringLiteral("Go"), &window);
    int clicks = 0;
    OnClick(&button, [&clicks] {
        if (++clicks == 1)
            throw rtl::Exception("Cannot go");
        throw std::runtime_error("Not a program exception!");
    });

    button.click();
    button.click();
    EXPECT_EQ(clicks, 2) << "the second click must still reach the handler";
    ASSERT_EQ(recorder.Shown().size(), 2u);
    EXPECT_EQ(recorder.Shown()[0].first, "app_tests");
    EXPECT_EQ(recorder.Texts(),
              (std::vector<std::string>{"Cannot go.", "Not a program exception!"}));
}

// Whatever a Qt event handler lets escape still reaches the same display.
TEST(ErrorDisplay, AnExceptionLeavingAnyEventIsShown) {
    struct Thrower : QObject {
        bool event(QEvent*) override { throw rtl::Exception("From an event"); }
    } thrower;
    ErrorRecorder recorder;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &event);
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"From an event."});
}

TEST(ErrorDisplay, TheRealBoxHasTheErrorIconOneOkButtonAndTheTitle) {
    bool seen = false;
    WhenModal<QMessageBox>([&seen](QMessageBox& box) {
        seen = true;
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_EQ(box.text(), QStringLiteral("Could not <b>bind</b>."));
        EXPECT_EQ(box.textFormat(), Qt::PlainText) << "a message is never read as markup";
        EXPECT_EQ(box.windowTitle(), QStringLiteral("app_tests"));
        EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
        ASSERT_EQ(box.buttons().size(), 1);
        EXPECT_EQ(box.standardButton(box.buttons().first()), QMessageBox::Ok);
        box.buttons().first()->click();
    });
    TApplication::Instance()->ShowException("Could not <b>bind</b>");
    EXPECT_TRUE(seen);
}

} // namespace
