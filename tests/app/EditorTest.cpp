#include "AppFixture.h"
#include "DatagramPeers.h"
#include "DesktopDriver.h"
#include "LoopbackPeers.h"
#include "app/Form_Edit.h"
#include "app/Main.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using namespace app_testing;
using namespace desktop_testing;
using namespace testing_support;

struct TSettings {
    std::string name, defaultPort, host, mappedPort;
};

void fill(TEditForm& dialog, const TSettings& settings) {
    dialog.NameEdit->SetText(settings.name);
    dialog.DefaultPortEdit->SetText(settings.defaultPort);
    dialog.MappedHostEdit->SetText(settings.host);
    dialog.MappedPortEdit->SetText(settings.mappedPort);
}

std::vector<std::string> fields(const TEditForm& dialog) {
    return {dialog.NameEdit->Text(), dialog.DefaultPortEdit->Text(), dialog.MappedHostEdit->Text(),
            dialog.MappedPortEdit->Text()};
}

// The window is shown and active, as the user's is when a button opens the
// editor.
class Editor : public WindowTest {
  protected:
    TMainForm& Open(const std::string& content) {
        WindowTest::Open(content);
        ShowActive(*form);
        return *form;
    }

    // Clicks the button; the editor that it opens gets the settings and OK.
    void EditWith(TButton* button, const TSettings& settings) {
        WhenModal<TEditForm>([settings](TEditForm& dialog) {
            fill(dialog, settings);
            dialog.Btn_OK->Click();
        });
        button->Click();
        EXPECT_EQ(OpenForms(), 1) << "the dialog was not freed";
    }
};

TEST_F(Editor, DialogIsTheDesignedOne) {
    Open("");
    bool seen = false;
    WhenModal<TEditForm>([&seen](TEditForm& dialog) {
        seen = true;
        EXPECT_EQ(dialog.Caption(), "Port Editor");
        EXPECT_EQ(dialog.ClientWidth(), 195);
        EXPECT_EQ(dialog.ClientHeight(), 203);
        const TFrame frame = FrameOf(dialog);
        EXPECT_TRUE(frame.MinimizeBox && frame.MaximizeBox && frame.CloseBox);
        const struct {
            TControl* control;
            int left, top, width, height;
            const char* caption;
        } controls[] = {
            {dialog.NameEdit, 0, 16, 185, 21, "NameEdit"},
            {dialog.DefaultPortEdit, 0, 56, 185, 21, "DefaultPortEdit"},
            {dialog.MappedHostEdit, 0, 96, 185, 21, "MappedHostEdit"},
            {dialog.MappedPortEdit, 0, 136, 185, 21, "MappedPortEdit"},
            {dialog.Btn_OK, 64, 168, 57, 25, "OK"},
            {dialog.Btn_Cancel, 128, 168, 57, 25, "Cancel"},
        };
        for (const auto& c : controls) {
            SCOPED_TRACE(c.caption);
            EXPECT_EQ(c.control->Left(), c.left);
            EXPECT_EQ(c.control->Top(), c.top);
            EXPECT_EQ(c.control->Width(), c.width);
            EXPECT_EQ(c.control->Height(), c.height);
        }
        const struct {
            TLabel* label;
            int top;
            const char* caption;
        } labels[] = {{dialog.Label1, 0, "Name:"},
                      {dialog.Label2, 40, "Default Port:"},
                      {dialog.Label3, 80, "Mapped Host"},
                      {dialog.Label4, 120, "Mapped Port:"}};
        for (const auto& l : labels) {
            EXPECT_EQ(l.label->Caption(), l.caption);
            EXPECT_EQ(l.label->Left(), 0) << l.caption;
            EXPECT_EQ(l.label->Top(), l.top) << l.caption;
        }
        EXPECT_EQ(dialog.Btn_OK->Caption(), "OK");
        EXPECT_EQ(dialog.Btn_Cancel->Caption(), "Cancel");
        EXPECT_EQ(fields(dialog), (std::vector<std::string>{"", "", "", ""}));
        // the focus arrives with the window's activation, which a busy machine
        // may deliver after the window is shown
        EXPECT_TRUE(WaitUntil([&dialog] { return dialog.NameEdit->Focused(); }, 5s));

        // Tab runs through the fields and then OK and Cancel.
        TControl* const order[] = {dialog.NameEdit,       dialog.DefaultPortEdit,
                                   dialog.MappedHostEdit, dialog.MappedPortEdit,
                                   dialog.Btn_OK,         dialog.Btn_Cancel};
        for (size_t i = 1; i < std::size(order); ++i) {
            PressKey(*order[i - 1], TKey::Tab);
            EXPECT_TRUE(order[i]->Focused()) << "step " << i;
        }

        // A sizeable frame, but the window comes back to its contents' size.
        Maximize(dialog);
        EXPECT_EQ(dialog.ClientWidth(), 195);
        EXPECT_EQ(dialog.ClientHeight(), 203);
        dialog.Btn_Cancel->Click();
    });
    form->Button2->Click();
    EXPECT_TRUE(seen);
}

TEST_F(Editor, AddAppendsAStoppedRowWithTheTypedValues) {
    TMainForm& window = Open(Section(0, "First", 0, "127.0.0.1", 1, false));
    EditWith(window.Button2, {" Web ", " 8080", "example.host ", "80"});
    ASSERT_EQ(window.MapList->Count(), 2);
    TListItem* added = Row(1);
    EXPECT_EQ(added->Caption(), " Web ") << "names are taken exactly as typed";
    EXPECT_EQ(ShownRow(*window.MapList, 1),
              (std::vector<std::string>{" Web ", "example.host ", "80", "8080", "Down"}));
    EXPECT_EQ(ShownImage(*window.MapList, 1), 1);
    EXPECT_FALSE(RecordOf(added)->Enabled);
    EXPECT_FALSE(RecordOf(added)->Server->Active());
}

TEST_F(Editor, EditWithNoRowSelectedAdds) {
    TMainForm& window = Open(Section(0, "First", 0, "127.0.0.1", 1, true));
    bool empty = false;
    WhenModal<TEditForm>([&empty](TEditForm& dialog) {
        empty = fields(dialog) == std::vector<std::string>{"", "", "", ""};
        fill(dialog, {"", "0", "", "0"}); // an empty name and host are accepted
        dialog.Btn_OK->Click();
    });
    window.Button3->Click();
    EXPECT_TRUE(empty);
    ASSERT_EQ(window.MapList->Count(), 2);
    EXPECT_EQ(Row(1)->Caption(), "");
    EXPECT_EQ(ShownRow(*window.MapList, 1).back(), "Down");
}

TEST_F(Editor, CancelCloseBoxAndEscapeChangeNothing) {
    TMainForm& window = Open(Section(0, "First", 0, "127.0.0.1", 1, false));
    const std::function<void(TEditForm&)> dismissals[] = {
        [](TEditForm& dialog) { dialog.Btn_Cancel->Click(); },
        [](TEditForm& dialog) { CloseBox(dialog); },
        [](TEditForm& dialog) {
            PressKey(*dialog.NameEdit, TKey::Escape);
            PressKey(*dialog.NameEdit, TKey::Return);
            Pump();
            EXPECT_TRUE(dialog.Visible() && dialog.ModalResult() == mrNone)
                << "Escape and Enter in a field close nothing";
            // Enter on a focused button presses it
            dialog.Btn_Cancel->SetFocus();
            PressKey(*dialog.Btn_Cancel, TKey::Return);
        },
        [](TEditForm& dialog) {
            dialog.Btn_Cancel->SetFocus();
            PressKey(*dialog.Btn_Cancel, TKey::Space);
        },
    };
    for (TButton* button : {window.Button2, window.Button3}) {
        for (const auto& dismiss : dismissals) {
            Select(0);
            WhenModal<TEditForm>([dismiss](TEditForm& dialog) {
                fill(dialog, {"Changed", "1", "changed", "2"});
                dismiss(dialog);
            });
            button->Click();
            ASSERT_EQ(window.MapList->Count(), 1);
            EXPECT_EQ(ShownRow(*window.MapList, 0).front(), "First");
            EXPECT_EQ(RecordOf(Row(0))->MappedHost, "127.0.0.1");
            EXPECT_EQ(OpenForms(), 1);
        }
    }
}

// The fields are single-line and the mapping file is read line by line: a
// line break that got into a name would add a section to the file.
TEST_F(Editor, ALineBreakNeverReachesAMapping) {
    TMainForm& window = Open("");
    ErrorRecorder recorder;
    const std::string injected = "[1]\nItemName=Injected\nEnabled=1";
    const struct {
        const char* what;
        const char* before; // the field's text, the caret after its first character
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
            Paste(*dialog.NameEdit, c.pasted, c.before[0] ? 1 : 0);
            dialog.Btn_OK->Click();
        });
        window.Button2->Click();
        ASSERT_EQ(window.MapList->Count(), row + 1);
        EXPECT_EQ(RecordOf(Row(row))->ItemName, "Web");
    }

    // a set text is cut at its first line break too, in every field
    EditWith(window.Button2, {"Set\r\n" + injected, "0\n[2]", "127.0.0.1\rEnabled=1", "1\n"});
    const int last = window.MapList->Count() - 1;
    EXPECT_EQ(RecordOf(Row(last))->ItemName, "Set");
    EXPECT_EQ(RecordOf(Row(last))->MappedHost, "127.0.0.1");
    EXPECT_TRUE(recorder.Texts().empty()) << recorder.Texts()[0];

    CloseBox(window);
    std::string expected;
    for (int i = 0; i < last; ++i)
        expected += Section(i, "Web", 0, "127.0.0.1", 1, false);
    EXPECT_EQ(ReadBytes(path), expected + Section(last, "Set", 0, "127.0.0.1", 1, false));
}

// Tab selects a field's text; a Ctrl+V with no text on the clipboard then
// leaves it as it was (and selected), as the system's own edit box does.
TEST_F(Editor, APasteWithoutTextChangesNothing) {
    TMainForm& window = Open("");
    for (const auto& [content, what] :
         {std::pair{TClipboard::Empty, "empty clipboard"}, std::pair{TClipboard::Image, "image"}}) {
        SCOPED_TRACE(what);
        const int row = window.MapList->Count();
        WhenModal<TEditForm>([content](TEditForm& dialog) {
            fill(dialog, {"Web", "0", "127.0.0.1", "1"});
            PasteWithoutText(*dialog.NameEdit, content);
            EXPECT_EQ(ShownText(*dialog.NameEdit), "Web");
            EXPECT_EQ(dialog.NameEdit->SelText(), "Web");
            dialog.Btn_OK->Click();
        });
        window.Button2->Click();
        ASSERT_EQ(window.MapList->Count(), row + 1);
        EXPECT_EQ(RecordOf(Row(row))->ItemName, "Web");
    }
}

// A file written on a single-byte system holds names such as "Stra\xDFe":
// they are shown a byte to a character (on Windows through the system's code
// page), and a field that the user leaves as it is gives back its bytes, so
// that the file comes back byte for byte.
TEST_F(Editor, TextThatIsNotUtf8SurvivesAnEditAndTheSave) {
    const std::string name = "Stra\xDF"
                             "e";
    const std::string host = "h\xF6st";
    const std::string content =
        Section(0, name, 0, host, 1, false) + Section(1, "Plain", 0, "127.0.0.1", 2, false);
    TMainForm& window = Open(content);
    EXPECT_EQ(ShownRow(*window.MapList, 0)[0], "Stra\xC3\x9F"
                                               "e");
    EXPECT_EQ(ShownRow(*window.MapList, 0)[1], "h\xC3\xB6st");

    Select(0);
    std::vector<std::string> shown;
    WhenModal<TEditForm>([&shown](TEditForm& dialog) {
        shown = {ShownText(*dialog.NameEdit), ShownText(*dialog.MappedHostEdit)};
        dialog.Btn_OK->Click();
    });
    window.Button3->Click();
    EXPECT_EQ(shown, (std::vector<std::string>{"Stra\xC3\x9F"
                                               "e",
                                               "h\xC3\xB6st"}));
    EXPECT_EQ(RecordOf(Row(0))->ItemName, name);
    EXPECT_EQ(RecordOf(Row(0))->MappedHost, host);

    CloseBox(window);
    EXPECT_EQ(ReadBytes(path), content);

    // a changed port leaves the name and the host as they were
    TMainForm& again = Open(content);
    Select(0);
    WhenModal<TEditForm>([](TEditForm& dialog) {
        dialog.MappedPortEdit->SetText("3");
        dialog.Btn_OK->Click();
    });
    again.Button3->Click();
    CloseBox(again);
    EXPECT_EQ(ReadBytes(path),
              Section(0, name, 0, host, 3, false) + Section(1, "Plain", 0, "127.0.0.1", 2, false));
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
    std::string selected;
    WhenModal<TEditForm>([&](TEditForm& dialog) {
        shown = fields(dialog);
        selected = dialog.NameEdit->SelText();
        dialog.Btn_OK->Click();
    });
    window.Button3->Click();
    EXPECT_EQ(shown, (std::vector<std::string>{"Echo", std::to_string(port), "127.0.0.1",
                                               std::to_string(echo.Port())}));
    EXPECT_EQ(selected, "Echo") << "the name's text is selected";
    EXPECT_TRUE(open.WaitForEnd(5s)) << "the unchanged mapping was not restarted";
    Client again(port);
    ASSERT_TRUE(again.Send("y"));
    EXPECT_EQ(again.ReadExactly(1, 5s), "y");
    EXPECT_EQ(Row(1)->Caption(), "Echo");
    EXPECT_TRUE(RecordOf(Row(1))->Enabled);
}

// The editor shows neither ListenAddress nor AllowFrom; an OK keeps both in
// the record, in force on the restarted mapping, and in the saved file.
TEST_F(Editor, OkKeepsTheKeysThatTheEditorDoesNotShow) {
    const std::string keys = "ListenAddress=127.0.0.2\r\nAllowFrom=127.0.0.2\r\n";
    const auto withKeys = [&keys](std::string section) {
        return section.insert(section.size() - 2, keys); // before the empty line
    };
    TMainForm& window = Open(withKeys(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true)));
    Select(0);
    EditWith(window.Button3, {"Renamed", "0", "127.0.0.1", std::to_string(echo.Port())});
    EXPECT_EQ(RecordOf(Row(0))->ListenAddress, "127.0.0.2");
    EXPECT_EQ(RecordOf(Row(0))->AllowFrom, "127.0.0.2");
    EXPECT_EQ(Row(0)->SubItems().back(), "Active");

    const uint16_t port = ListeningPort(Row(0));
    constexpr uint32_t kLoopback1 = 0x7F000001, kLoopback2 = 0x7F000002, kLoopback3 = 0x7F000003;
    EXPECT_EQ(ConnectFromTo(kLoopback1, kLoopback1, port), kNoFd) << "it listens on 127.0.0.1";
    Client refused(kLoopback3, kLoopback2, port);
    EXPECT_TRUE(refused.WaitForEnd(5s));
    Client allowed(kLoopback2, kLoopback2, port);
    ASSERT_TRUE(allowed.Send("k"));
    EXPECT_EQ(allowed.ReadExactly(1, 5s), "k");
    EXPECT_EQ(echo.Accepted(), 1) << "a client that is not allowed reached the target";

    CloseBox(window);
    EXPECT_EQ(ReadBytes(path), withKeys(Section(0, "Renamed", 0, "127.0.0.1", echo.Port(), true)));
}

// A datagram mapping stays one through an edit: the row still says "/udp",
// the restarted mapping relays datagrams, and the save keeps both keys.
TEST_F(Editor, OkKeepsADatagramMappingsProtocolAndIdleTime) {
    DatagramEcho datagrams;
    const std::string keys = "Protocol=UDP\r\nIdleSeconds=7\r\n";
    const auto withKeys = [&keys](std::string section) {
        return section.insert(section.size() - 2, keys); // before the empty line
    };
    TMainForm& window = Open(withKeys(Section(0, "Dns", 0, "127.0.0.1", datagrams.Port(), true)));
    EXPECT_EQ(Row(0)->SubItems()[2], "0/udp");
    Select(0);
    EditWith(window.Button3, {"Names", "0", "127.0.0.1", std::to_string(datagrams.Port())});
    EXPECT_EQ(RecordOf(Row(0))->Protocol, "UDP");
    EXPECT_EQ(RecordOf(Row(0))->IdleSeconds, "7");
    EXPECT_EQ(Row(0)->SubItems()[2], "0/udp");
    EXPECT_EQ(Row(0)->SubItems().back(), "Active");
    DatagramSocket client;
    ASSERT_TRUE(client.SendTo(ListeningPort(Row(0)), "query"));
    EXPECT_EQ(client.Receive().value_or(""), "query");

    CloseBox(window);
    EXPECT_EQ(ReadBytes(path),
              withKeys(Section(0, "Names", 0, "127.0.0.1", datagrams.Port(), true)));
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
    EXPECT_EQ(ShownRow(*window.MapList, 0),
              (std::vector<std::string>{"Moved", "127.0.0.1", std::to_string(echo.Port()),
                                        std::to_string(newPort), "Active"}));
    EXPECT_TRUE(RecordOf(Row(0))->Enabled);
    EXPECT_TRUE(IsFree(oldPort));
    Client client(newPort);
    ASSERT_TRUE(client.Send("z"));
    EXPECT_EQ(client.ReadExactly(1, 5s), "z");
}

// A port outside 0 to 65535 is refused as a text that is not a number is:
// the server would take its low 16 bits, and the row would show a port that
// is not the one in use.
TEST_F(Editor, PortTextsFollowTheIntegerRuleAndThePortRange) {
    TMainForm& window = Open("");
    const std::string outOfRange = "' is not a valid port number from 0 to 65535.";
    const std::string notANumber = "' is not a valid integer value.";
    const struct {
        const char* text;
        std::optional<int32_t> value;
        const std::string* refusal; // when no value
    } cases[] = {
        {"80", 80, nullptr},
        {" 80", 80, nullptr},
        {"80 ", std::nullopt, &notANumber},
        {"", std::nullopt, &notANumber},
        {"0x50", 80, nullptr},
        {"$50", 80, nullptr},
        {"0", 0, nullptr},
        {"65535", 65535, nullptr},
        {"0xFFFF", 65535, nullptr},
        {"-1", std::nullopt, &outOfRange},
        {"65536", std::nullopt, &outOfRange},
        {"70000", std::nullopt, &outOfRange},
        {"0x10050", std::nullopt, &outOfRange},
        {"$FFFFFFFF", std::nullopt, &outOfRange},
        {"abc", std::nullopt, &notANumber},
        {"2147483648", std::nullopt, &notANumber},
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
                      std::vector<std::string>{"'" + std::string(c.text) + *c.refusal});
        }
    }
}

// The list shows a datagram mapping's port as "5353/udp": the field takes
// that text back, and "/tcp", in any case; a plain number keeps the
// mapping's protocol (a new mapping's is TCP). Anything else after the
// number is refused as a text that is no number, quoted whole.
TEST_F(Editor, TheListeningPortTakesTheListsOwnText) {
    TMainForm& window = Open("");
    const std::string notANumber = "' is not a valid integer value.";
    const std::string outOfRange = "' is not a valid port number from 0 to 65535.";
    const struct {
        const char* text;
        int32_t port;
        const char* protocol;
        const char* shown;
        const std::string* refusal; // when refused
    } cases[] = {
        {"5353/udp", 5353, "UDP", "5353/udp", nullptr},
        {"5353/UDP", 5353, "UDP", "5353/udp", nullptr},
        {" 53/Udp", 53, "UDP", "53/udp", nullptr},
        {"0x50/udp", 80, "UDP", "80/udp", nullptr},
        {"5353/tcp", 5353, "", "5353", nullptr},
        {"5353/TCP", 5353, "", "5353", nullptr},
        {"5353", 5353, "", "5353", nullptr},
        {"5353/", 0, "", "", &notANumber},
        {"5353/sctp", 0, "", "", &notANumber},
        {"5353/udp ", 0, "", "", &notANumber},
        {"5353 /udp", 0, "", "", &notANumber},
        {"5353/ udp", 0, "", "", &notANumber},
        {"5353/udp/tcp", 0, "", "", &notANumber},
        {"/udp", 0, "", "", &notANumber},
        {"udp", 0, "", "", &notANumber},
        {"70000/udp", 0, "", "", &outOfRange},
        {"-1/tcp", 0, "", "", &outOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ErrorRecorder recorder;
        const int before = window.MapList->Count();
        EditWith(window.Button2, {"P", c.text, "127.0.0.1", "7"});
        if (c.refusal) {
            EXPECT_EQ(window.MapList->Count(), before) << "a rejected port adds nothing";
            EXPECT_EQ(recorder.Texts(),
                      std::vector<std::string>{"'" + std::string(c.text) + *c.refusal});
            continue;
        }
        ASSERT_EQ(window.MapList->Count(), before + 1);
        EXPECT_TRUE(recorder.Texts().empty());
        EXPECT_EQ(RecordOf(Row(before))->DefaultPort, c.port);
        EXPECT_EQ(RecordOf(Row(before))->Protocol, c.protocol);
        EXPECT_EQ(Row(before)->SubItems()[2], c.shown);
    }
}

// An edit shows the port as the list does and changes the protocol only
// when another one is typed: a mapping whose protocol stays is saved byte
// for byte, "Protocol=udp" in its own letters too; one turned into a
// datagram mapping relays datagrams; one turned back loses the key.
TEST_F(Editor, AnEditChangesTheProtocolOnlyWhenAnotherIsTyped) {
    DatagramEcho datagrams;
    const auto withKeys = [](std::string section, const std::string& keys) {
        return section.insert(section.size() - 2, keys); // before the empty line
    };
    const std::string udp = withKeys(Section(0, "Dns", 0, "127.0.0.1", datagrams.Port(), true),
                                     "Protocol=udp\r\nIdleSeconds=7\r\n");
    const std::string tcp = Section(1, "Web", 0, "127.0.0.1", datagrams.Port(), true);
    TMainForm& window = Open(udp + tcp);
    const auto editPort = [this](int row, const char* typed) {
        std::string shown;
        Select(row);
        WhenModal<TEditForm>([&shown, typed](TEditForm& dialog) {
            shown = dialog.DefaultPortEdit->Text();
            if (typed)
                dialog.DefaultPortEdit->SetText(typed);
            dialog.Btn_OK->Click();
        });
        form->Button3->Click(); // the window of the moment: the test opens two
        return shown;
    };
    EXPECT_EQ(editPort(0, nullptr), "0/udp") << "the list's own text";
    EXPECT_EQ(editPort(0, "0/UDP"), "0/udp");
    EXPECT_EQ(editPort(1, "0/tcp"), "0");
    EXPECT_EQ(editPort(1, "0"), "0");
    CloseBox(window);
    EXPECT_EQ(ReadBytes(path), udp + tcp);

    TMainForm& again = Open(udp + tcp);
    editPort(1, "0/udp");
    editPort(0, "0/tcp");
    EXPECT_EQ(Row(1)->SubItems()[2], "0/udp");
    ASSERT_EQ(Row(1)->SubItems().back(), "Active");
    DatagramSocket client;
    ASSERT_TRUE(client.SendTo(ListeningPort(Row(1)), "query"));
    EXPECT_EQ(client.Receive().value_or(""), "query");
    EXPECT_EQ(Row(0)->SubItems()[2], "0");
    EXPECT_EQ(Row(0)->SubItems().back(), "Active") << "a stream mapping now";
    CloseBox(again);
    EXPECT_EQ(ReadBytes(path), withKeys(Section(0, "Dns", 0, "127.0.0.1", datagrams.Port(), true),
                                        "IdleSeconds=7\r\n") +
                                   withKeys(tcp, "Protocol=UDP\r\n"));
}

TEST_F(Editor, ARejectedPortLeavesTheEditedMappingAsItWas) {
    const uint16_t port = RefusingPort();
    TMainForm& window = Open(Section(0, "Echo", port, "127.0.0.1", echo.Port(), true));
    Client open(port);
    ASSERT_TRUE(open.Send("x"));
    ASSERT_EQ(open.ReadExactly(1, 5s), "x");
    const std::vector<std::string> rowBefore = ShownRow(*window.MapList, 0);

    const struct {
        TSettings settings;
        const char* refusal;
    } rejected[] = {
        {{"New", "81x", "new.host", "82"}, "'81x' is not a valid integer value."},
        {{"New", "81", "new.host", "82x"}, "'82x' is not a valid integer value."},
        {{"New", "70000", "new.host", "82"}, "'70000' is not a valid port number from 0 to 65535."},
        {{"New", "81", "new.host", "-1"}, "'-1' is not a valid port number from 0 to 65535."},
    };
    for (const auto& [settings, refusal] : rejected) {
        ErrorRecorder recorder;
        Select(0);
        EditWith(window.Button3, settings);
        EXPECT_EQ(recorder.Texts(), std::vector<std::string>{refusal});
        TMapItem* record = RecordOf(Row(0));
        EXPECT_EQ(record->ItemName, "Echo");
        EXPECT_EQ(record->DefaultPort, port);
        EXPECT_EQ(record->MappedHost, "127.0.0.1");
        EXPECT_EQ(record->MappedPort, echo.Port());
        EXPECT_EQ(ShownRow(*window.MapList, 0), rowBefore);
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
    EXPECT_EQ(ShownRow(*window.MapList, 0)[3], std::to_string(taken.Port()));
    EXPECT_EQ(ShownRow(*window.MapList, 0).back(), "Down");
    EXPECT_EQ(ShownImage(*window.MapList, 0), 1);
}

} // namespace
