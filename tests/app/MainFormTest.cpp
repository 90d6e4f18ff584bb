#include "AppFixture.h"
#include "DesktopDriver.h"
#include "LoopbackPeers.h"
#include "app/Form_Edit.h"
#include "app/Main.h"
#include "rtl/Path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

using namespace app_testing;
using namespace desktop_testing;
using namespace testing_support;

using MainForm = WindowTest;

// True when bytes sent to the port come back through the relay.
bool relaysEcho(uint16_t port) {
    Client client(port);
    return client.Send("ping") && client.ReadExactly(4, 5s) == "ping";
}

TEST_F(MainForm, LayoutIsTheDesignedOne) {
    TMainForm& window = Open("");
    EXPECT_EQ(window.Caption(), "Kestrana v1.1");
    EXPECT_EQ(window.ClientWidth(), 559);
    EXPECT_EQ(window.ClientHeight(), 279);
    const TFrame frame = FrameOf(window);
    EXPECT_TRUE(frame.MinimizeBox);
    EXPECT_TRUE(frame.CloseBox);
    EXPECT_FALSE(frame.MaximizeBox);

    const struct {
        TControl* control;
        int left, top, width, height;
        const char* caption;
    } controls[] = {
        {window.MapList, 0, 0, 545, 225, ""},       {window.Button4, 176, 240, 65, 25, "Start"},
        {window.Button5, 248, 240, 65, 25, "Stop"}, {window.Button2, 320, 240, 65, 25, "Add"},
        {window.Button3, 392, 240, 65, 25, "Edit"}, {window.Button1, 464, 240, 65, 25, "Remove"},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(c.control->Left(), c.left);
        EXPECT_EQ(c.control->Top(), c.top);
        EXPECT_EQ(c.control->Width(), c.width);
        EXPECT_EQ(c.control->Height(), c.height);
        if (auto* button = dynamic_cast<TButton*>(c.control)) {
            EXPECT_EQ(button->Caption(), c.caption);
        }
    }

    const std::vector<TColumnInfo> columns = Columns(*window.MapList);
    const TColumnInfo expected[] = {{"Name", 150},
                                    {"Mapped Host", 100},
                                    {"Mapped Port", 100},
                                    {"Default Port", 100},
                                    {"Status", 50}};
    ASSERT_EQ(columns.size(), std::size(expected));
    for (size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i].Caption, expected[i].Caption);
        EXPECT_EQ(columns[i].Width, expected[i].Width) << expected[i].Caption;
    }
    EXPECT_FALSE(HeadersAreButtons(*window.MapList));
}

TEST_F(MainForm, TheLinkLabelIsDrawnAsALinkSizedToItsText) {
    TMainForm& window = Open("");
    EXPECT_EQ(window.Label2->Caption(), "https://kestrana.example/");
    EXPECT_EQ(window.Label2->Left(), 8);
    EXPECT_EQ(window.Label2->Top(), 242);
    const TUsedFont font = UsedFont(*window.Label2);
    // the face really drawn: Arial or one made to its metrics, so that the
    // label has its designed size (the set-up script installs one on Linux)
    EXPECT_TRUE(font.Face == "Arial" || font.Face == "Liberation Sans" || font.Face == "Arimo")
        << font.Face;
    EXPECT_EQ(font.PixelHeight, 12);
    EXPECT_TRUE(font.Underline);
    EXPECT_EQ(font.Color, clBlue);
    EXPECT_TRUE(ShowsHandCursor(*window.Label2));

    const int width = window.Label2->Width();
    window.Label2->SetCaption("https://kestrana.example/a/longer/address");
    EXPECT_GT(window.Label2->Width(), width) << "the label follows its text";
}

TEST_F(MainForm, TheWindowKeepsItsSize) {
    TMainForm& window = Open("");
    ShowActive(window);
    Maximize(window);
    EXPECT_EQ(window.ClientWidth(), 559);
    EXPECT_EQ(window.ClientHeight(), 279);
    CloseBox(window);
}

TEST_F(MainForm, ImagesAreDrawnAtTheirSizes) {
    TMainForm& window = Open("");
    ASSERT_EQ(window.MainImageList->Count(), 2);
    EXPECT_EQ(window.MainImageList->Width(), 16);
    EXPECT_EQ(window.MainImageList->Height(), 16);
    // the lattice of transparent dots inside the green fill, and the green itself
    EXPECT_EQ(ImagePixel(*window.MainImageList, 0, 4, 5).Alpha, 0);
    EXPECT_EQ(ImagePixel(*window.MainImageList, 0, 5, 5), (TPixel{0, 0xC0, 0, 0xFF}));
    EXPECT_EQ(ImagePixel(*window.MainImageList, 1, 8, 2), (TPixel{0xE0, 0, 0, 0xFF}));
    EXPECT_EQ(ImagePixel(*window.MainImageList, 1, 0, 0).Alpha, 0) << "outside the octagon";
    Application().SetIcon("kestrana");
    const auto sizes = ProgramIconSizes();
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair(32, 32)), sizes.end());
}

// The word stays inside the octagon: every pixel of the sign that meets the
// outside, at the picture's edge or beside a transparent pixel, is part of the
// dark border, so the border runs round unbroken.
TEST_F(MainForm, TheStopSignIsWhole) {
    TMainForm& window = Open("");
    const auto opaque = [&window](int x, int y) {
        return x >= 0 && y >= 0 && x < 16 && y < 16 &&
               ImagePixel(*window.MainImageList, 1, x, y).Alpha == 0xFF;
    };
    int letters = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (!opaque(x, y))
                continue;
            const TPixel pixel = ImagePixel(*window.MainImageList, 1, x, y);
            letters += pixel == TPixel{0xFF, 0xFF, 0xFF, 0xFF};
            const int lightness = (std::max({pixel.Red, pixel.Green, pixel.Blue}) +
                                   std::min({pixel.Red, pixel.Green, pixel.Blue})) /
                                  2;
            const bool outer =
                !opaque(x - 1, y) || !opaque(x + 1, y) || !opaque(x, y - 1) || !opaque(x, y + 1);
            EXPECT_TRUE(!outer || lightness < 80)
                << "pixel " << x << "," << y << " of the border is not dark";
        }
    }
    EXPECT_GT(letters, 20) << "the word STOP is missing";
}

TEST_F(MainForm, TabOrderRunsListAddEditStartStopRemove) {
    TMainForm& window = Open("");
    ShowActive(window);
    EXPECT_TRUE(window.MapList->Focused()) << "the list holds the focus at start";
    TControl* const order[] = {window.MapList, window.Button2, window.Button3, window.Button4,
                               window.Button5, window.Button1, window.MapList};
    for (size_t i = 1; i < std::size(order); ++i) {
        PressKey(*order[i - 1], TKey::Tab);
        EXPECT_TRUE(order[i]->Focused()) << "step " << i;
    }
    CloseBox(window);
}

// No button is a default or cancel button: Enter and Escape on the list do
// nothing; Enter and Space on a focused button press it.
TEST_F(MainForm, EnterAndEscapeActOnlyThroughAFocusedButton) {
    TMainForm& window = Open(Section(0, "Idle", 0, "127.0.0.1", 1, false));
    ShowActive(window);
    Select(0);
    PressKey(*window.MapList, TKey::Return);
    PressKey(*window.MapList, TKey::Escape);
    Pump();
    EXPECT_TRUE(window.Visible());
    EXPECT_EQ(Application().ActiveModal(), nullptr) << "Enter opened a window";
    EXPECT_FALSE(RecordOf(Row(0))->Enabled);

    for (TKey key : {TKey::Return, TKey::Space}) {
        Select(0);
        window.Button4->SetFocus();
        PressKey(*window.Button4, key);
        EXPECT_TRUE(WaitUntil([&] { return RecordOf(Row(0))->Enabled; }));
        window.Button5->SetFocus();
        PressKey(*window.Button5, key);
        EXPECT_TRUE(WaitUntil([&] { return !RecordOf(Row(0))->Enabled; }));
    }
    CloseBox(window);
}

TEST_F(MainForm, LoadFailureIsShownOnceBeforeTheWindowAndEveryRowComesUp) {
    Listener taken;
    ErrorRecorder recorder;
    int visibleAtTheBox = -1;
    recorder.OnShow = [&visibleAtTheBox] { visibleAtTheBox = VisibleForms(); };
    TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true) +
                             Section(1, "Taken", taken.Port(), "127.0.0.1", 1, true) +
                             Section(2, "Idle", 0, "127.0.0.1", 2, false));
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Taken: " + kBindFailure})
        << "a single failure names its mapping as several do";
    EXPECT_EQ(visibleAtTheBox, 0) << "the box came after the window was shown";

    ShowActive(window);
    ASSERT_EQ(window.MapList->Count(), 3);
    EXPECT_EQ(ShownRow(*window.MapList, 0).back(), "Active");
    EXPECT_EQ(ShownImage(*window.MapList, 0), 0);
    EXPECT_TRUE(relaysEcho(ListeningPort(Row(0))));
    EXPECT_EQ(ShownRow(*window.MapList, 1),
              (std::vector<std::string>{"Taken", "127.0.0.1", "1", std::to_string(taken.Port()),
                                        "Down"}));
    EXPECT_EQ(ShownImage(*window.MapList, 1), 1);
    EXPECT_EQ(ShownRow(*window.MapList, 2).back(), "Down");
    EXPECT_EQ(window.MapList->Selected(), nullptr) << "no row is selected at start";
    EXPECT_TRUE(window.MapList->Focused());
    EXPECT_EQ(CurrentRow(*window.MapList), -1) << "the focus marks no row either";
    CloseBox(window);
}

// One box for both, and each line says which mapping it is about.
TEST_F(MainForm, SeveralLoadFailuresEachNameTheirMapping) {
    Listener takenWeb;
    Listener takenMail;
    ErrorRecorder recorder;
    TMainForm& window = Open(Section(0, "Web", takenWeb.Port(), "127.0.0.1", 1, true) +
                             Section(1, "Mail", takenMail.Port(), "127.0.0.1", 2, true));
    EXPECT_EQ(recorder.Texts(),
              std::vector<std::string>{"Web: " + kBindFailure + "\nMail: " + kBindFailure});
    EXPECT_EQ(window.MapList->Count(), 2);
    CloseBox(window);
}

TEST_F(MainForm, WithNoRowSelectedStartStopAndRemoveDoNothing) {
    TMainForm& window = Open(Section(0, "Idle", 0, "127.0.0.1", 1, false) +
                             Section(1, "Echo", 0, "127.0.0.1", echo.Port(), true));
    ShowActive(window);
    ASSERT_EQ(window.MapList->Selected(), nullptr);
    for (TButton* button : {window.Button4, window.Button5, window.Button1})
        button->Click();
    ASSERT_EQ(window.MapList->Count(), 2);
    EXPECT_FALSE(RecordOf(Row(0))->Server->Active());
    EXPECT_TRUE(RecordOf(Row(1))->Server->Active());
}

TEST_F(MainForm, StartAndStopActOnTheSelectedRow) {
    TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), false));
    ShowActive(window);
    Select(0);
    window.Button4->Click();
    EXPECT_TRUE(RecordOf(Row(0))->Enabled);
    EXPECT_EQ(ShownRow(*window.MapList, 0).back(), "Active");
    EXPECT_EQ(ShownImage(*window.MapList, 0), 0);
    const uint16_t port = ListeningPort(Row(0));
    EXPECT_TRUE(relaysEcho(port));

    // Start on a row that listens leaves it alone: its open connection lives on.
    Client open(port);
    ASSERT_TRUE(open.Send("a"));
    ASSERT_EQ(open.ReadExactly(1, 5s), "a");
    window.Button4->Click();
    ASSERT_TRUE(open.Send("b"));
    EXPECT_EQ(open.ReadExactly(1, 5s), "b") << "Start restarted a running mapping";

    window.Button5->Click();
    EXPECT_FALSE(RecordOf(Row(0))->Enabled);
    EXPECT_EQ(ShownRow(*window.MapList, 0).back(), "Down");
    EXPECT_EQ(ShownImage(*window.MapList, 0), 1);
    EXPECT_TRUE(open.WaitForEnd(5s));
    EXPECT_TRUE(IsFree(port));
    window.Button5->Click(); // Stop on a stopped row does nothing
    EXPECT_FALSE(RecordOf(Row(0))->Enabled);
}

// The window shows a key that cannot be read as it shows a failed bind, and
// the row stays stopped; a stopped mapping never reads it.
TEST_F(MainForm, StartOfAMappingWithAnUnreadableKeyShowsTheKeyAndTheValue) {
    std::string section = Section(0, "Echo", 0, "127.0.0.1", echo.Port(), false);
    section.insert(section.size() - 2, "AllowFrom=10.0.0.0/33\r\n");
    TMainForm& window = Open(section);
    ShowActive(window);
    ErrorRecorder recorder;
    Select(0);
    window.Button4->Click();
    EXPECT_EQ(recorder.Texts(),
              std::vector<std::string>{"Invalid AllowFrom value \"10.0.0.0/33\"."});
    EXPECT_TRUE(RecordOf(Row(0))->Enabled);
    EXPECT_FALSE(RecordOf(Row(0))->Server->Active());
    EXPECT_EQ(ShownRow(*window.MapList, 0).back(), "Down");
    EXPECT_EQ(ShownImage(*window.MapList, 0), 1);
    CloseBox(window);
    EXPECT_EQ(ReadBytes(path), [&] {
        std::string saved = section;
        return saved.replace(saved.find("Enabled=0"), 9, "Enabled=1");
    }());
}

// An access key given twice: the box at the load names the mapping and the
// key, a Start shows the key again, and the close saves both lines, so that
// the second one's narrowing is never dropped.
TEST_F(MainForm, AnAccessKeyGivenTwiceIsShownAtTheLoadAndAtStartAndSavedWhole) {
    std::string section = Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true);
    section.insert(section.size() - 2, "AllowFrom=\r\nAllowFrom=127.0.0.2\r\n");
    const std::string refusal = "AllowFrom is given more than once in section [0].";
    ErrorRecorder recorder;
    TMainForm& window = Open(section);
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Echo: " + refusal});
    ShowActive(window);
    Select(0);
    window.Button4->Click();
    EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"Echo: " + refusal, refusal}));
    EXPECT_FALSE(RecordOf(Row(0))->Server->Active());
    EXPECT_EQ(ShownRow(*window.MapList, 0).back(), "Down");
    CloseBox(window);
    EXPECT_EQ(ReadBytes(path), section);
    EXPECT_EQ(echo.Accepted(), 0);
}

TEST_F(MainForm, StartRetriesAfterAFailedStart) {
    auto taken = std::make_unique<Listener>();
    const uint16_t port = taken->Port();
    TMainForm& window = Open(Section(0, "Echo", port, "127.0.0.1", echo.Port(), false));
    ShowActive(window);
    ErrorRecorder recorder;
    Select(0);
    window.Button4->Click();
    window.Button4->Click(); // enabled, not listening: tries again
    EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{kBindFailure, kBindFailure}));
    EXPECT_TRUE(RecordOf(Row(0))->Enabled);
    EXPECT_EQ(ShownRow(*window.MapList, 0).back(), "Down");

    taken.reset();
    window.Button4->Click();
    EXPECT_EQ(recorder.Texts().size(), 2u);
    EXPECT_EQ(ShownRow(*window.MapList, 0).back(), "Active");
    EXPECT_TRUE(relaysEcho(port));
}

TEST_F(MainForm, RemoveFreesTheSelectedMappingAtOnceAndLeavesTheFileAlone) {
    const std::string content = Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true) +
                                Section(1, "Idle", 0, "127.0.0.1", 1, false);
    TMainForm& window = Open(content);
    ShowActive(window);
    const uint16_t port = ListeningPort(Row(0));
    Select(0);
    window.Button1->Click();
    ASSERT_EQ(window.MapList->Count(), 1);
    EXPECT_EQ(ShownRow(*window.MapList, 0).front(), "Idle");
    EXPECT_TRUE(IsFree(port));
    EXPECT_EQ(ReadBytes(path), content);
}

// The list control would make a neighbour of the removed row current and
// selected, and the next command would then act on a mapping that nobody
// picked.
TEST_F(MainForm, AfterARemoveNoRowIsSelectedUntilTheUserPicksOne) {
    TMainForm& window =
        Open(Section(0, "A", 0, "127.0.0.1", 1, false) + Section(1, "B", 0, "127.0.0.1", 2, false) +
             Section(2, "C", 0, "127.0.0.1", echo.Port(), true));
    ShowActive(window);
    Select(0);
    window.Button1->Click();
    EXPECT_EQ(CurrentRow(*window.MapList), -1);
    for (TButton* button : {window.Button4, window.Button5, window.Button1})
        button->Click();
    ASSERT_EQ(window.MapList->Count(), 2);
    EXPECT_EQ(Row(0)->Caption(), "B");
    EXPECT_EQ(Row(1)->Caption(), "C");
    EXPECT_EQ(window.MapList->Selected(), nullptr);
    EXPECT_FALSE(RecordOf(Row(0))->Enabled) << "Start acted on a row nobody picked";
    EXPECT_TRUE(RecordOf(Row(1))->Server->Active());

    Select(1);
    window.Button1->Click();
    window.Button1->Click();
    ASSERT_EQ(window.MapList->Count(), 1);
    EXPECT_EQ(Row(0)->Caption(), "B");
    EXPECT_EQ(window.MapList->Selected(), nullptr);
}

TEST_F(MainForm, TheCloseBoxSavesEveryRowAndFreesEveryServer) {
    TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true) +
                             Section(1, "Idle", 0, "localhost", 22, false));
    ShowActive(window);
    const uint16_t port = ListeningPort(Row(0));
    Client open(port);
    ASSERT_TRUE(open.Send("x"));
    ASSERT_EQ(open.ReadExactly(1, 5s), "x");

    CloseBox(window);
    EXPECT_TRUE(window.Closed());
    EXPECT_FALSE(window.Visible());
    EXPECT_EQ(window.MapList->Count(), 0);
    EXPECT_TRUE(open.WaitForEnd(5s));
    EXPECT_TRUE(IsFree(port));
    EXPECT_EQ(ReadBytes(path), Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true) +
                                   Section(1, "Idle", 0, "localhost", 22, false));
}

TEST_F(MainForm, AFailedSaveIsShownAndTheProgramStillEnds) {
    path = folder.File("missing/kestrana.ini");
    form = std::make_unique<TMainForm>(Application(), path);
    auto record = std::make_unique<TMapItem>();
    record->ItemName = "Echo";
    record->MappedHost = "127.0.0.1";
    record->MappedPort = echo.Port();
    record->Enabled = true;
    TListItem* row = AddMapItem(form->MapList, std::move(record));
    const uint16_t port = ListeningPort(row);
    ShowActive(*form);

    // The box stands over the window as it was: over an empty list it would
    // read as if every mapping had been deleted.
    ErrorRecorder recorder;
    int rowsAtTheBox = -1;
    bool visibleAtTheBox = false;
    recorder.OnShow = [&] {
        rowsAtTheBox = form->MapList->Count();
        visibleAtTheBox = form->Visible();
    };
    CloseBox(*form);
    ASSERT_EQ(recorder.Texts().size(), 1u);
    EXPECT_NE(recorder.Texts()[0].find(rtl::ShownPath(path)), std::string::npos)
        << recorder.Texts()[0];
    EXPECT_EQ(rowsAtTheBox, 1);
    EXPECT_TRUE(visibleAtTheBox);
    EXPECT_FALSE(form->Visible());
    EXPECT_EQ(form->MapList->Count(), 0);
    EXPECT_TRUE(IsFree(port));
}

// A file that is there but cannot be read is not one without mappings: the
// load says why, and the close leaves the file as it was and says so, over
// the rows that it did not save. The row added after the load is what a save
// would have written over the file's own mappings. A folder in the file's
// place is one more file that cannot be read: no save is tried over it.
TEST_F(MainForm, AFileThatCannotBeReadIsShownAtTheLoadAndNeverWrittenOver) {
    const std::string content = Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true) +
                                Section(1, "Idle", 0, "localhost", 22, false);
    const struct {
        const char* file;
        bool folderInItsPlace;
        std::string reason;
    } cases[] = {{"held.ini", false, UnreadableFile::kReason},
                 {"folder.ini", true, "Is a directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        path = folder.File(c.file);
        std::optional<UnreadableFile> hold;
        if (c.folderInItsPlace) {
            std::filesystem::create_directory(ProgramPath(path));
        } else {
            WriteBytes(path, content);
            hold.emplace(ProgramPath(path));
        }
        ErrorRecorder recorder;
        form = std::make_unique<TMainForm>(Application(), path);
        hold.reset(); // readable again, and a save could replace it
        const std::string couldNotRead =
            "Could not read \"" + rtl::ShownPath(path) + "\": " + c.reason + ".";
        EXPECT_EQ(recorder.Texts(), std::vector<std::string>{couldNotRead});
        EXPECT_EQ(form->MapList->Count(), 0);

        auto record = std::make_unique<TMapItem>();
        record->ItemName = "Added";
        record->MappedHost = "127.0.0.1";
        record->MappedPort = echo.Port();
        record->Enabled = true;
        const uint16_t port = ListeningPort(AddMapItem(form->MapList, std::move(record)));
        ShowActive(*form);
        int rowsAtTheBox = -1;
        recorder.OnShow = [&] { rowsAtTheBox = form->MapList->Count(); };
        CloseBox(*form);
        EXPECT_EQ(recorder.Texts(),
                  (std::vector<std::string>{couldNotRead, "The mappings were not saved: \"" +
                                                              rtl::ShownPath(path) +
                                                              "\" could not be read when "
                                                              "Kestrana started."}));
        for (const auto& [caption, text] : recorder.Shown())
            EXPECT_EQ(caption, Application().Title()) << text;
        EXPECT_EQ(rowsAtTheBox, 1);
        EXPECT_TRUE(form->Closed());
        EXPECT_FALSE(form->Visible());
        EXPECT_EQ(form->MapList->Count(), 0);
        EXPECT_TRUE(IsFree(port));
        if (c.folderInItsPlace)
            EXPECT_TRUE(std::filesystem::is_directory(ProgramPath(path)));
        else
            EXPECT_EQ(ReadBytes(path), content);
        EXPECT_EQ(EntriesIn(folder.Path()), c.folderInItsPlace ? 2u : 1u)
            << "a save left a file behind";
        form.reset();
    }
}

// The program's own loop: the end of the session closes the main window the
// normal way, so the list is saved, and the loop ends.
class Session : public MainForm {
  protected:
    int Run() {
        TApplication& application = Application();
        application.OnEnd = [this] { form->CloseForEnd(); };
        const int result = application.Run(*form);
        application.OnEnd = nullptr;
        return result;
    }
};

TEST_F(Session, EndClosesTheWindowTheNormalWay) {
    TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true));
    const uint16_t port = ListeningPort(Row(0));
    WhenReady([&window] {
        if (!window.Visible())
            return false;
        EndSession();
        return true;
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(window.Closed());
    EXPECT_TRUE(IsFree(port));
    EXPECT_EQ(ReadBytes(path), Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true));
}

// An end that comes while the editor is open dismisses it first, so that the
// editor never goes on with a row that the close has freed.
TEST_F(Session, EndWhileTheEditorIsOpenDismissesItAndSaves) {
    TMainForm& window = Open(Section(0, "Idle", 0, "127.0.0.1", 1, false));
    WhenReady([this, &window] {
        if (!window.Visible())
            return false;
        Select(0);
        WhenModal<TEditForm>([](TEditForm& dialog) {
            dialog.NameEdit->SetText("Typed but never confirmed");
            EndSession();
        });
        window.Button3->Click(); // returns once the editor has been dismissed
        return true;
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(window.Closed());
    EXPECT_EQ(ReadBytes(path), Section(0, "Idle", 0, "127.0.0.1", 1, false));
    EXPECT_EQ(OpenForms(), 1) << "the editor was not freed";
}

TEST_F(Session, EndWhileAnErrorBoxIsOpenDismissesItAndSaves) {
    Listener taken;
    TMainForm& window = Open(Section(0, "Taken", taken.Port(), "127.0.0.1", 1, false));
    bool boxShown = false;
    WhenReady([this, &window, &boxShown] {
        if (!window.Visible())
            return false;
        Select(0);
        WhenMessageBox([&boxShown](const TBoxInfo&) {
            boxShown = true;
            EndSession();
        });
        window.Button4->Click(); // the start fails: the real box comes up
        return true;
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(boxShown);
    EXPECT_TRUE(window.Closed());
    EXPECT_EQ(ReadBytes(path), Section(0, "Taken", taken.Port(), "127.0.0.1", 1, true));
}

// Nobody is at the screen to click at the end of a session: a save that
// fails then goes to standard error, and no box holds the end up. Under Wine
// this is the Win32 face's end of the session.
TEST_F(Session, EndWithAFailedSaveWritesToStandardErrorAndShowsNoBox) {
    const std::string subfolder = folder.File("gone");
    std::filesystem::create_directory(rtl::FilePath(subfolder));
    path = folder.File("gone/kestrana.ini");
    TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true));
    const uint16_t port = ListeningPort(Row(0));
    ErrorRecorder recorder;
    WhenReady([&window, &subfolder] {
        if (!window.Visible())
            return false;
        std::filesystem::remove_all(rtl::FilePath(subfolder)); // the save has no folder to go to
        EndSession();
        return true;
    });
    testing::internal::CaptureStderr();
    const int result = Run();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(window.Closed());
    EXPECT_TRUE(recorder.Texts().empty()) << recorder.Texts().front();
    EXPECT_NE(written.find(": Cannot save file \"" + rtl::ShownPath(path) + "\""),
              std::string::npos)
        << written;
    EXPECT_TRUE(IsFree(port));
}

// The end of the session leaves a file that could not be read as it was, and
// says so on standard error, with no box that waits for a click.
TEST_F(Session, EndAfterAFileThatCouldNotBeReadLeavesItAndSaysSo) {
    const std::string content = Section(0, "Idle", 0, "127.0.0.1", 1, false);
    WriteBytes(path, content);
    std::optional<UnreadableFile> hold(std::in_place, ProgramPath(path));
    {
        ErrorRecorder loadBox;
        form = std::make_unique<TMainForm>(Application(), path);
        hold.reset();
        ASSERT_EQ(loadBox.Texts().size(), 1u);
    }
    TMainForm& window = *form;
    ErrorRecorder recorder;
    WhenReady([&window] {
        if (!window.Visible())
            return false;
        EndSession();
        return true;
    });
    testing::internal::CaptureStderr();
    const int result = Run();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(window.Closed());
    EXPECT_TRUE(recorder.Texts().empty()) << recorder.Texts().front();
    EXPECT_NE(written.find(": The mappings were not saved: \"" + rtl::ShownPath(path) +
                           "\" could not be read when Kestrana started.\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(ReadBytes(path), content);
}

TEST_F(MainForm, TheLinkHandsItsCaptionToTheDesktop) {
    TMainForm& window = Open("");
    ShowActive(window);
    WebAddressRecorder opener;
    ClickLabel(*window.Label2);
    EXPECT_EQ(opener.Opened, std::vector<std::string>{"https://kestrana.example/"});
}

} // namespace
