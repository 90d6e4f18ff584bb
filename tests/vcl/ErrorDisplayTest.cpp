#include "DesktopDriver.h"
#include "TestSystem.h"
#include "rtl/Exception.h"
#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace desktop_testing;
using testing_support::kWindows;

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
        {"/usr/bin/\xC3\x84"
         "BC",
         "\xC3\x84"
         "bc"}, // "ÄBC" in UTF-8 on Linux; two characters of the ANSI page on Windows
        // the backslash and the drive colon end a folder name on Windows only
        {"C:\\Tools\\AbcDef.exe", kWindows ? "Abcdef" : "C:\\tools\\abcdef"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgramTitle(c.path), c.title) << "path: " << c.path;
    EXPECT_EQ(Application().Title(), "vcl_tests");
}

TEST(ErrorDisplay, AFailingHandlerIsShownAndTheProgramGoesOn) {
    ErrorRecorder recorder;
    TForm window(Application());
    auto* button = new TButton(window);
    button->SetCaption("Go");
    int clicks = 0;
    button->OnClick = [&clicks] {
        if (++clicks == 1)
            throw rtl::Exception("Cannot go");
        throw std::runtime_error("Not a program exception!");
    };

    window.SetClientSize(100, 50, 0);
    button->SetBounds(10, 10, 65, 25);
    ShowActive(window);
    button->Click();
    button->Click();
    EXPECT_EQ(clicks, 2) << "the second click must still reach the handler";
    ASSERT_EQ(recorder.Shown().size(), 2u);
    EXPECT_EQ(recorder.Shown()[0].first, "vcl_tests");
    EXPECT_EQ(recorder.Texts(),
              (std::vector<std::string>{"Cannot go.", "Not a program exception!"}));
}

TEST(ErrorDisplay, TheRealBoxHasTheErrorIconOneOkButtonAndTheTitle) {
    bool seen = false;
    WhenMessageBox([&seen](const TBoxInfo& box) {
        seen = true;
        EXPECT_TRUE(box.ErrorIcon);
        EXPECT_FALSE(box.InformationIcon);
        EXPECT_EQ(box.Text, "Could not <b>bind</b>.") << "a message is never read as markup";
        EXPECT_EQ(box.Caption, "vcl_tests");
        EXPECT_EQ(box.Buttons, std::vector<std::string>{"OK"});
    });
    Application().ShowException("Could not <b>bind</b>");
    EXPECT_TRUE(seen);
}

// A box that informs is the same box with the information icon, its text
// shown as it is.
TEST(ErrorDisplay, TheInformationBoxHasTheInformationIconOneOkButtonAndTheTitle) {
    bool seen = false;
    WhenMessageBox([&seen](const TBoxInfo& box) {
        seen = true;
        EXPECT_TRUE(box.InformationIcon);
        EXPECT_FALSE(box.ErrorIcon);
        EXPECT_EQ(box.Text, "It runs <b>there</b>");
        EXPECT_EQ(box.Caption, "vcl_tests");
        EXPECT_EQ(box.Buttons, std::vector<std::string>{"OK"});
    });
    Application().ShowInformation("It runs <b>there</b>");
    EXPECT_TRUE(seen);
}

TEST(ErrorDisplay, TheErrorAndTheInformationReachTheRecorderWithTheirIcons) {
    ErrorRecorder recorder;
    Application().ShowException("Failed");
    Application().ShowInformation("Said");
    EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"Failed.", "Said"}));
    EXPECT_EQ(recorder.Icons(), (std::vector<TBoxIcon>{TBoxIcon::Error, TBoxIcon::Information}));
}

} // namespace
