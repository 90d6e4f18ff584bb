// The window alone follows its mapping file: a hand edit reaches the rows
// and the running mappings as the program without its window applies it (a
// target changed in place while an open relay goes on, a new section
// started, a removed one stopped, the selection kept on its mapping), and
// the close saves what the window then shows.

#include "AppFixture.h"
#include "DesktopDriver.h"
#include "LoopbackPeers.h"
#include "TestSystem.h"
#include "app/Form_Edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace app_testing;
using namespace desktop_testing;
using namespace testing_support;

using WindowFollow = WindowTest;

TEST_F(WindowFollow, AHandEditReachesTheRowsAndTheMappingsAndTheCloseSavesIt) {
    Target a{Target::NamedEchoHandler("A")}, b{Target::NamedEchoHandler("B")};
    const std::vector<uint16_t> ports = RefusingPorts(2);
    const uint16_t web = ports[0], hand = ports[1];
    TMainForm& window = Open(Section(0, "Web", web, "127.0.0.1", a.Port(), true));
    ShowActive(window);
    Client open(web);
    ASSERT_TRUE(Reaches(open, "A"));
    ErrorRecorder recorder;

    WriteBytes(path, Section(0, "Web", web, "127.0.0.1", b.Port(), true) +
                         "[Hand]\r\nItemName=Hand\r\nDefaultPort=" + std::to_string(hand) +
                         "\r\nMappedHost=127.0.0.1\r\nMappedPort=" + std::to_string(a.Port()) +
                         "\r\nEnabled=1\r\n");
    ASSERT_TRUE(WaitUntil([&] { return window.MapList->Count() == 2; })) << "followed";
    EXPECT_EQ(ShownRow(*window.MapList, 0),
              (std::vector<std::string>{"Web", "127.0.0.1", std::to_string(b.Port()),
                                        std::to_string(web), "Active"}));
    EXPECT_EQ(ShownRow(*window.MapList, 1),
              (std::vector<std::string>{"Hand", "127.0.0.1", std::to_string(a.Port()),
                                        std::to_string(hand), "Active"}));
    EXPECT_TRUE(open.Send("more") && open.ReadExactly(4, 10s) == "more")
        << "changed in place: the open relay goes on";
    EXPECT_TRUE(Reaches(web, "B"));
    EXPECT_TRUE(Reaches(hand, "A"));

    Select(1);
    WriteBytes(path, Section(0, "Hand", hand, "127.0.0.1", a.Port(), true));
    ASSERT_TRUE(WaitUntil([&] { return window.MapList->Count() == 1; })) << "followed";
    EXPECT_EQ(window.MapList->Selected(), Row(0)) << "the selection stays on its mapping";
    EXPECT_TRUE(open.WaitForEnd(10s));
    EXPECT_TRUE(IsFree(web));
    EXPECT_TRUE(recorder.Shown().empty());

    CloseBox(window);
    EXPECT_EQ(ReadBytes(path), Section(0, "Hand", hand, "127.0.0.1", a.Port(), true));
}

// A change made while the editor is open is followed once it has closed,
// and the user's own change of another mapping in memory stays.
TEST_F(WindowFollow, TheEditorHoldsTheFollowAndTheUsersChangesStay) {
    Target a{Target::NamedEchoHandler("A")}, b{Target::NamedEchoHandler("B")};
    const std::vector<uint16_t> ports = RefusingPorts(2);
    TMainForm& window = Open(Section(0, "Web", ports[0], "127.0.0.1", a.Port(), true) +
                             Section(1, "Mail", ports[1], "127.0.0.1", a.Port(), true));
    ShowActive(window);
    Select(1);
    window.Button5->Click(); // Mail stopped in the window, not yet saved
    bool heldUnderTheEditor = false;
    WhenModal<TEditForm>([&](TEditForm& dialog) {
        WriteBytes(path, Section(0, "Web", ports[0], "127.0.0.1", b.Port(), true) +
                             Section(1, "Mail", ports[1], "127.0.0.1", a.Port(), true));
        // longer than the follow's time, the editor open all along
        WaitUntil([] { return false; }, 1500ms);
        heldUnderTheEditor = ShownRow(*window.MapList, 0)[2] == std::to_string(a.Port());
        dialog.Btn_Cancel->Click();
    });
    window.Button2->Click(); // Add
    EXPECT_TRUE(heldUnderTheEditor);
    ASSERT_TRUE(
        WaitUntil([&] { return ShownRow(*window.MapList, 0)[2] == std::to_string(b.Port()); }));
    EXPECT_TRUE(Reaches(ports[0], "B"));
    EXPECT_TRUE(IsFree(ports[1])) << "the user's stop stays";
    CloseBox(window);
    EXPECT_EQ(ReadBytes(path), Section(0, "Web", ports[0], "127.0.0.1", b.Port(), true) +
                                   Section(1, "Mail", ports[1], "127.0.0.1", a.Port(), false));
}

} // namespace
