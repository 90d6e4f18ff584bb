#include "AppFixture.h"
#include "LoopbackPeers.h"
#include "app/Form_Edit.h"
#include "app/Main.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QTest>

#include <memory>
#include <optional>

namespace {

using namespace app_testing;
using namespace testing_support;

const std::string kBindFailure = "Could not bind socket. Address and port are already in use.";

struct TSettings {
    std::string name, defaultPort, host, mappedPort;
};

void fill(TEditForm& dialog, const TSettings& settings) {
    dialog.NameEdit->setText(QString::fromStdString(settings.name));
    dialog.DefaultPortEdit->setText(QString::fromStdString(settings.defaultPort));
    dialog.MappedHostEdit->setText(QString::fromStdString(settings.host));
    dialog.MappedPortEdit->setText(QString::fromStdString(settings.mappedPort));
}

std::vector<std::string> fields(const TEditForm& dialog) {
    return {dialog.NameEdit->text().toStdString(), dialog.DefaultPortEdit->text().toStdString(),
            dialog.MappedHostEdit->text().toStdString(),
            dialog.MappedPortEdit->text().toStdString()};
}

class Editor : public ::testing::Test {
  protected:
    TMainForm& Open(const std::string& content) {
        WriteFile(path, content);
        form = std::make_unique<TMainForm>(path);
        form->show();
        return *form;
    }

    TListItem* Row(int index) const { return form->MapList->Item(index); }

    // Clicks the button; the editor that it opens gets the settings and OK.
    void EditWith(TButton* button, const TSettings& settings) {
        WhenModal<TEditForm>([settings](TEditForm& dialog) {
            fill(dialog, settings);
            dialog.Btn_OK->click();
        });
        button->click();
        EXPECT_TRUE(form->findChildren<TEditForm*>().isEmpty()) << "the dialog was not freed";
    }

    void Select(int index) { ClickRow(Row(index)); }

    TempFolder folder;
    std::string path = folder.File("kestrana.ini");
    Target echo{Target::EchoHandler};
    std::unique_ptr<TMainForm> form;
};

TEST_F(Editor, DialogIsTheDesignedOne) {
    Open("");
    bool seen = false;
    WhenModal<TEditForm>([&seen](TEditForm& dialog) {
        seen = true;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Port Editor"));
        EXPECT_EQ(dialog.minimumSize(), QSize(195, 203));
        EXPECT_EQ(dialog.maximumSize(), QSize(195, 203)) << "the frame keeps its contents' size";
        EXPECT_EQ(dialog.NameEdit->parentWidget()->geometry(), QRect(5, 5, 185, 193));
        const struct {
            QWidget* control;
            QRect geometry;
            const char* caption;
        } controls[] = {
            {dialog.NameEdit, {0, 16, 185, 21}, ""},
            {dialog.DefaultPortEdit, {0, 56, 185, 21}, ""},
            {dialog.MappedHostEdit, {0, 96, 185, 21}, ""},
            {dialog.MappedPortEdit, {0, 136, 185, 21}, ""},
            {dialog.Btn_OK, {64, 168, 57, 25}, "OK"},
            {dialog.Btn_Cancel, {128, 168, 57, 25}, "Cancel"},
        };
        for (const auto& c : controls)
            EXPECT_EQ(c.control->geometry(), c.geometry) << c.caption;
        const struct {
            QLabel* label;
            QPoint place;
            const char* caption;
        } labels[] = {{dialog.Label1, {0, 0}, "Name:"},
                      {dialog.Label2, {0, 40}, "Default Port:"},
                      {dialog.Label3, {0, 80}, "Mapped Host"},
                      {dialog.Label4, {0, 120}, "Mapped Port:"}};
        for (const auto& l : labels) {
            EXPECT_EQ(l.label->text(), QString::fromLatin1(l.caption));
            EXPECT_EQ(l.label->pos(), l.place) << l.caption;
        }
        EXPECT_EQ(dialog.Btn_OK->text(), QStringLiteral("OK"));
        EXPECT_EQ(dialog.Btn_Cancel->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(fields(dialog), (std::vector<std::string>{"", "", "", ""}));
        // the focus arrives with the window's activation, which a busy machine
        // may deliver after the window is shown
        EXPECT_TRUE(QTest::qWaitFor(
            [&dialog] { return QApplication::focusWidget() == dialog.NameEdit; }, 5000));

        // Tab runs through the fields and then OK and Cancel.
        const QWidget* order[] = {dialog.DefaultPortEdit, dialog.MappedHostEdit,
                                  dialog.MappedPortEdit, dialog.Btn_OK, dialog.Btn_Cancel};
        for (const QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), next);
        }
        dialog.Btn_Cancel->click();
    });
    form->Button2->click();
    EXPECT_TRUE(seen);
}

TEST_F(Editor, AddAppendsAStoppedRowWithTheTypedValues) {
    TMainForm& window = Open(Section(0, "First", 0, "127.0.0.1", 1, false));
    EditWith(window.Button2, {" Web ", " 8080", "example.host ", "80"});
    ASSERT_EQ(window.MapList->Count(), 2);
    TListItem* added = Row(1);
    EXPECT_EQ(added->Caption(), " Web ") << "names are taken exactly as typed";
    EXPECT_EQ(added->SubItems(), (std::vector<std::string>{"example.host ", "80", "8080", "Down"}));
    EXPECT_EQ(added->ImageIndex(), 1);
    EXPECT_FALSE(RecordOf(added)->Enabled);
    EXPECT_FALSE(RecordOf(added)->Server->Active());
}

TEST_F(Editor, EditWithNoRowSelectedAdds) {
    TMainForm& window = Open(Section(0, "First", 0, "127.0.0.1", 1, true));
    bool empty = false;
    WhenModal<TEditForm>([&empty](TEditForm& dialog) {
        empty = fields(dialog) == std::vector<std::string>{"", "", "", ""};
        fill(dialog, {"", "0", "", "0"}); // an empty name and host are accepted
        dialog.Btn_OK->click();
    });
    window.Button3->click();
    EXPECT_TRUE(empty);
    ASSERT_EQ(window.MapList->Count(), 2);
    EXPECT_EQ(Row(1)->Caption(), "");
    EXPECT_EQ(Row(1)->SubItems().back(), "Down");
}

TEST_F(Editor, CancelCloseBoxAndEscapeChangeNothing) {
    TMainForm& window = Open(Section(0, "First", 0, "127.0.0.1", 1, false));
    const std::function<void(TEditForm&)> dismissals[] = {
        [](TEditForm& dialog) { dialog.Btn_Cancel->click(); },
        [](TEditForm& dialog) { dialog.close(); },
        [](TEditForm& dialog) {
            QTest::keyClick(dialog.NameEdit, Qt::Key_Escape);
            QTest::keyClick(dialog.NameEdit, Qt::Key_Return);
            EXPECT_TRUE(dialog.isVisible()) << "Escape and Enter in a field close nothing";
            // Enter on a focused button presses it
            dialog.Btn_Cancel->setFocus();
            QTest::keyClick(dialog.Btn_Cancel, Qt::Key_Return);
        },
    };
    for (TButton* button : {window.Button2, window.Button3}) {
        for (const auto& dismiss : dismissals) {
            Select(0);
            WhenModal<TEditForm>([dismiss](TEditForm& dialog) {
                fill(dialog, {"Changed", "1", "changed", "2"});
                dismiss(dialog);
            });
            button->click();
            ASSERT_EQ(window.MapList->Count(), 1);
            EXPECT_EQ(Row(0)->Caption(), "First");
            EXPECT_EQ(RecordOf(Row(0))->MappedHost, "127.0.0.1");
            EXPECT_TRUE(window.findChildren<TEditForm*>().isEmpty());
        }
    }
}

TEST_F(Editor, OkOnAnUnchangedEnabledMappingRestartsIt) {
    TMainForm& window = Open(Section(0, "Other", 0, "127.0.0.1", 1, false) +
                             Section(1, "Echo", RefusingPort(), "127.0.0.1", echo.Port(), true));
    const uint16_t port = ListeningPort(Row(1));
    Client open(port);
    ASSERT_TRUE(open.Send("x"));
    ASSERT_EQ(open.ReadExactly(1, 5s), "x");

    Select(1);
    std::vector<std::string> shown;
    bool nameSelected = false;
    WhenModal<TEditForm>([&](TEditForm& dialog) {
        shown = fields(dialog);
        nameSelected = dialog.NameEdit->selectedText() == QStringLiteral("Echo");
        dialog.Btn_OK->click();
    });
    window.Button3->click();
    EXPECT_EQ(shown, (std::vector<std::string>{"Echo", std::to_string(port), "127.0.0.1",
                                               std::to_string(echo.Port())}));
    EXPECT_TRUE(nameSelected);
    EXPECT_TRUE(open.WaitForEnd(5s)) << "the unchanged mapping was not restarted";
    Client again(port);
    ASSERT_TRUE(again.Send("y"));
    EXPECT_EQ(again.ReadExactly(1, 5s), "y");
    EXPECT_EQ(Row(1)->Caption(), "Echo");
    EXPECT_TRUE(RecordOf(Row(1))->Enabled);
}

TEST_F(Editor, ANewListeningPortMovesTheListenerAndKeepsThePlace) {
    const uint16_t oldPort = RefusingPort();
    TMainForm& window = Open(Section(0, "Echo", oldPort, "127.0.0.1", echo.Port(), true) +
                             Section(1, "Other", 0, "127.0.0.1", 1, false));
    const uint16_t newPort = RefusingPort();
    Select(0);
    EditWith(window.Button3,
             {"Moved", std::to_string(newPort), "127.0.0.1", std::to_string(echo.Port())});
    ASSERT_EQ(window.MapList->Count(), 2);
    EXPECT_EQ(Row(0)->Caption(), "Moved");
    EXPECT_EQ(Row(0)->SubItems()[2], std::to_string(newPort));
    EXPECT_TRUE(RecordOf(Row(0))->Enabled);
    EXPECT_TRUE(IsFree(oldPort));
    Client client(newPort);
    ASSERT_TRUE(client.Send("z"));
    EXPECT_EQ(client.ReadExactly(1, 5s), "z");
}

TEST_F(Editor, PortTextsFollowTheIntegerRule) {
    TMainForm& window = Open("");
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"80", 80},
        {" 80", 80},
        {"80 ", std::nullopt},
        {"", std::nullopt},
        {"0x50", 80},
        {"$50", 80},
        {"-1", -1},
        {"70000", 70000},
        {"abc", std::nullopt},
        {"2147483648", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ErrorRecorder recorder;
        const int before = window.MapList->Count();
        EditWith(window.Button2, {"P", c.text, "127.0.0.1", c.text});
        if (c.value) {
            ASSERT_EQ(window.MapList->Count(), before + 1);
            EXPECT_EQ(RecordOf(Row(before))->DefaultPort, *c.value);
            EXPECT_EQ(RecordOf(Row(before))->MappedPort, *c.value);
            EXPECT_TRUE(recorder.Texts().empty());
        } else {
            EXPECT_EQ(window.MapList->Count(), before) << "a rejected port adds nothing";
            EXPECT_EQ(recorder.Texts(),
                      std::vector<std::string>{"'" + std::string(c.text) +
                                               "' is not a valid integer value."});
        }
    }
}

TEST_F(Editor, ARejectedPortLeavesTheEditedMappingAsItWas) {
    const uint16_t port = RefusingPort();
    TMainForm& window = Open(Section(0, "Echo", port, "127.0.0.1", echo.Port(), true));
    Client open(port);
    ASSERT_TRUE(open.Send("x"));
    ASSERT_EQ(open.ReadExactly(1, 5s), "x");
    const std::vector<std::string> rowBefore = Row(0)->SubItems();

    const TSettings rejected[] = {{"New", "81x", "new.host", "82"},
                                  {"New", "81", "new.host", "82x"}};
    for (const TSettings& settings : rejected) {
        ErrorRecorder recorder;
        Select(0);
        EditWith(window.Button3, settings);
        const std::string bad = settings.defaultPort == "81x" ? "81x" : "82x";
        EXPECT_EQ(recorder.Texts(),
                  std::vector<std::string>{"'" + bad + "' is not a valid integer value."});
        TMapItem* record = RecordOf(Row(0));
        EXPECT_EQ(record->ItemName, "Echo");
        EXPECT_EQ(record->DefaultPort, port);
        EXPECT_EQ(record->MappedHost, "127.0.0.1");
        EXPECT_EQ(record->MappedPort, echo.Port());
        EXPECT_EQ(Row(0)->Caption(), "Echo");
        EXPECT_EQ(Row(0)->SubItems(), rowBefore);
    }
    ASSERT_TRUE(open.Send("y"));
    EXPECT_EQ(open.ReadExactly(1, 5s), "y") << "the server was restarted";
}

TEST_F(Editor, AnEnabledMappingMovedToATakenPortShowsTheFailureAndItsRealState) {
    TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true));
    Listener taken;
    ErrorRecorder recorder;
    Select(0);
    EditWith(window.Button3,
             {"Echo", std::to_string(taken.Port()), "127.0.0.1", std::to_string(echo.Port())});
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{kBindFailure});
    TMapItem* record = RecordOf(Row(0));
    EXPECT_TRUE(record->Enabled);
    EXPECT_EQ(record->DefaultPort, taken.Port());
    EXPECT_FALSE(record->Server->Active());
    EXPECT_EQ(Row(0)->SubItems()[2], std::to_string(taken.Port()));
    EXPECT_EQ(Row(0)->SubItems().back(), "Down");
    EXPECT_EQ(Row(0)->ImageIndex(), 1);
}

} // namespace

namespace {

// The fields are single-line and the mapping file is read line by line: a
// line break that got into a name would add a section to the file.
TEST_F(Editor, ALineBreakNeverReachesAMapping) {
    TMainForm& window = Open("");
    ErrorRecorder recorder;
    const std::string injected = "[1]\nItemName=Injected\nEnabled=1";
    const struct {
        const char* what;
        const char* before; // the field's text, the cursor after its first
                            // character
        std::string pasted;
    } pastes[] = {
        {"LF", "", "Web\n" + injected},
        {"CR", "", "Web\r" + injected},
        {"CR LF", "", "Web\r\n" + injected},
        {"into the middle of the text", "Wb", "e\n" + injected},
        {"the break first", "Web", "\n" + injected},
    };
    for (const auto& c : pastes) {
        SCOPED_TRACE(c.what);
        const int row = window.MapList->Count();
        WhenModal<TEditForm>([&c](TEditForm& dialog) {
            fill(dialog, {c.before, "0", "127.0.0.1", "1"});
            dialog.NameEdit->setFocus();
            dialog.NameEdit->setCursorPosition(c.before[0] ? 1 : 0);
            QApplication::clipboard()->setText(QString::fromStdString(c.pasted));
            QTest::keyClick(dialog.NameEdit, Qt::Key_V, Qt::ControlModifier);
            dialog.Btn_OK->click();
        });
        window.Button2->click();
        ASSERT_EQ(window.MapList->Count(), row + 1);
        EXPECT_EQ(RecordOf(Row(row))->ItemName, "Web");
    }

    // a set text is cut at its first line break too, in every field
    EditWith(window.Button2, {"Set\r\n" + injected, "0\n[2]", "127.0.0.1\rEnabled=1", "1\n"});
    const int last = window.MapList->Count() - 1;
    EXPECT_EQ(RecordOf(Row(last))->ItemName, "Set");
    EXPECT_EQ(RecordOf(Row(last))->MappedHost, "127.0.0.1");
    EXPECT_TRUE(recorder.Texts().empty()) << recorder.Texts()[0];

    window.close();
    std::string expected;
    for (int i = 0; i < last; ++i)
        expected += Section(i, "Web", 0, "127.0.0.1", 1, false);
    EXPECT_EQ(ReadFile(path), expected + Section(last, "Set", 0, "127.0.0.1", 1, false));
}

// A file written on a single-byte system holds names such as "Stra\xDFe":
// they are shown a byte to a character, and a field that the user leaves as
// it is gives back its bytes, so that the file comes back byte for byte.
TEST_F(Editor, TextThatIsNotUtf8SurvivesAnEditAndTheSave) {
    const std::string name = "Stra\xDF"
                             "e";
    const std::string host = "h\xF6st";
    const std::string content =
        Section(0, name, 0, host, 1, false) + Section(1, "Plain", 0, "127.0.0.1", 2, false);
    TMainForm& window = Open(content);
    EXPECT_EQ(Row(0)->text(0), QString::fromUtf8("Straße"));
    EXPECT_EQ(Row(0)->text(1), QString::fromUtf8("höst"));

    Select(0);
    std::vector<QString> shown;
    WhenModal<TEditForm>([&shown](TEditForm& dialog) {
        shown = {dialog.NameEdit->text(), dialog.MappedHostEdit->text()};
        dialog.Btn_OK->click();
    });
    window.Button3->click();
    EXPECT_EQ(shown,
              (std::vector<QString>{QString::fromUtf8("Straße"), QString::fromUtf8("höst")}));
    EXPECT_EQ(RecordOf(Row(0))->ItemName, name);
    EXPECT_EQ(RecordOf(Row(0))->MappedHost, host);

    window.close();
    EXPECT_EQ(ReadFile(path), content);

    // a changed port leaves the name and the host as they were
    TMainForm& again = Open(content);
    Select(0);
    WhenModal<TEditForm>([](TEditForm& dialog) {
        dialog.MappedPortEdit->setText(QStringLiteral("3"));
        dialog.Btn_OK->click();
    });
    again.Button3->click();
    again.close();
    EXPECT_EQ(ReadFile(path),
              Section(0, name, 0, host, 3, false) + Section(1, "Plain", 0, "127.0.0.1", 2, false));
}

} // namespace
