#include "AppFixture.h"
#include "LoopbackPeers.h"
#include "app/EndSignals.h"
#include "app/Main.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFontInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

namespace {

using namespace app_testing;
using namespace testing_support;

const std::string kBindFailure = "Could not bind socket. Address and port are already in use.";

class MainForm : public ::testing::Test {
  protected:
    // Writes the mapping file and creates the window, which loads it.
    TMainForm& Open(const std::string& content) {
        WriteFile(path, content);
        form = std::make_unique<TMainForm>(path);
        return *form;
    }

    TListItem* Row(int index) const { return form->MapList->Item(index); }

    void Select(int index) { ClickRow(Row(index)); }

    TempFolder folder;
    std::string path = folder.File("kestrana.ini");
    Target echo{Target::EchoHandler};
    std::unique_ptr<TMainForm> form;
};

// True when bytes sent to the port come back through the relay.
bool relaysEcho(uint16_t port) {
    Client client(port);
    return client.Send("ping") && client.ReadExactly(4, 5s) == "ping";
}

TEST_F(MainForm, LayoutIsTheDesignedOne) {
    TMainForm& window = Open("");
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestrana v1.1"));
    EXPECT_EQ(window.minimumSize(), QSize(559, 279));
    EXPECT_EQ(window.maximumSize(), QSize(559, 279)) << "the window has a fixed size";
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window.MapList->parentWidget()->geometry(), QRect(7, 7, 545, 265));

    const struct {
        QWidget* control;
        QRect geometry;
        const char* caption;
    } controls[] = {
        {window.MapList, {0, 0, 545, 225}, ""},
        {window.Button4, {176, 240, 65, 25}, "Start"},
        {window.Button5, {248, 240, 65, 25}, "Stop"},
        {window.Button2, {320, 240, 65, 25}, "Add"},
        {window.Button3, {392, 240, 65, 25}, "Edit"},
        {window.Button1, {464, 240, 65, 25}, "Remove"},
    };
    for (const auto& c : controls) {
        EXPECT_EQ(c.control->geometry(), c.geometry) << c.caption;
        if (auto* button = dynamic_cast<QPushButton*>(c.control)) {
            EXPECT_EQ(button->text(), QString::fromLatin1(c.caption));
            EXPECT_FALSE(button->autoDefault() || button->isDefault()) << c.caption;
        }
    }

    const struct {
        const char* caption;
        int width;
    } columns[] = {{"Name", 150},
                   {"Mapped Host", 100},
                   {"Mapped Port", 100},
                   {"Default Port", 100},
                   {"Status", 50}};
    QHeaderView* header = window.MapList->header();
    ASSERT_EQ(window.MapList->columnCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(window.MapList->headerItem()->text(i), QString::fromLatin1(columns[i].caption));
        EXPECT_EQ(header->sectionSize(i), columns[i].width) << columns[i].caption;
    }
    EXPECT_FALSE(header->sectionsClickable());
    EXPECT_FALSE(window.MapList->isSortingEnabled());
    EXPECT_EQ(window.MapList->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(window.MapList->selectionBehavior(), QAbstractItemView::SelectRows);

    EXPECT_EQ(window.Label2->text(), QStringLiteral("https://kestrana.example/"));
    EXPECT_EQ(window.Label2->pos(), QPoint(8, 242));
    EXPECT_EQ(window.Label2->size(), window.Label2->sizeHint()) << "sized to its text";
    EXPECT_EQ(window.Label2->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(window.Label2->font().pixelSize(), 12);
    // the face really drawn: Arial or one made to its metrics, so that the
    // label has its designed size (the set-up script installs one)
    const QString face = QFontInfo(window.Label2->font()).family();
    EXPECT_TRUE(face == QStringLiteral("Arial") || face == QStringLiteral("Liberation Sans") ||
                face == QStringLiteral("Arimo"))
        << face.toStdString();
    EXPECT_TRUE(window.Label2->font().underline());
    EXPECT_EQ(window.Label2->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(window.Label2->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(MainForm, ImagesAreDrawnAtTheirSizes) {
    TMainForm& window = Open("");
    for (int index : {0, 1}) {
        const QImage image = window.MapList->SmallImage(index).pixmap(16, 16).toImage();
        EXPECT_EQ(image.size(), QSize(16, 16));
        EXPECT_TRUE(image.hasAlphaChannel()) << "image " << index << " has a transparency mask";
    }
    // the lattice of transparent dots inside the green fill, and the green itself
    const QImage play = window.MapList->SmallImage(0).pixmap(16, 16).toImage();
    EXPECT_EQ(qAlpha(play.pixel(4, 5)), 0);
    EXPECT_EQ(play.pixelColor(5, 5), QColor(0, 0xC0, 0));
    const QImage stop = window.MapList->SmallImage(1).pixmap(16, 16).toImage();
    EXPECT_EQ(stop.pixelColor(8, 2), QColor(0xE0, 0, 0));
    EXPECT_TRUE(window.windowIcon().availableSizes().contains(QSize(32, 32)));
}

// The word stays inside the octagon: every pixel of the sign that meets the
// outside, at the picture's edge or beside a transparent pixel, is part of the
// dark border, so the border runs round unbroken.
TEST_F(MainForm, TheStopSignIsWhole) {
    TMainForm& window = Open("");
    const QImage stop = window.MapList->SmallImage(1).pixmap(16, 16).toImage();
    ASSERT_EQ(stop.size(), QSize(16, 16));
    const auto opaque = [&stop](int x, int y) {
        return x >= 0 && y >= 0 && x < 16 && y < 16 && qAlpha(stop.pixel(x, y)) == 255;
    };
    int letters = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (!opaque(x, y))
                continue;
            const QColor colour = stop.pixelColor(x, y);
            letters += colour == QColor(Qt::white);
            const bool outer =
                !opaque(x - 1, y) || !opaque(x + 1, y) || !opaque(x, y - 1) || !opaque(x, y + 1);
            EXPECT_TRUE(!outer || colour.lightness() < 80)
                << "pixel " << x << "," << y << " of the border is not dark";
        }
    }
    EXPECT_GT(letters, 20) << "the word STOP is missing";
}

TEST_F(MainForm, TabOrderRunsListAddEditStartStopRemove) {
    TMainForm& window = Open("");
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(), window.MapList) << "the list holds the focus at start";
    const QWidget* expected[] = {window.Button2, window.Button3, window.Button4,
                                 window.Button5, window.Button1, window.MapList};
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    window.close();
}

TEST_F(MainForm, LoadFailureIsShownOnceBeforeTheWindowAndEveryRowComesUp) {
    Listener taken;
    ErrorRecorder recorder;
    bool windowShownBeforeBox = false;
    recorder.OnShow = [&windowShownBeforeBox] {
        for (QWidget* top : QApplication::topLevelWidgets())
            windowShownBeforeBox |= dynamic_cast<TMainForm*>(top) && top->isVisible();
    };
    TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true) +
                             Section(1, "Taken", taken.Port(), "127.0.0.1", 1, true) +
                             Section(2, "Idle", 0, "127.0.0.1", 2, false));
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{kBindFailure});
    EXPECT_FALSE(windowShownBeforeBox);

    window.show();
    ASSERT_EQ(window.MapList->Count(), 3);
    EXPECT_EQ(Row(0)->SubItems().back(), "Active");
    EXPECT_TRUE(relaysEcho(ListeningPort(Row(0))));
    EXPECT_EQ(Row(1)->Caption(), "Taken");
    EXPECT_EQ(Row(1)->SubItems().back(), "Down");
    EXPECT_EQ(Row(2)->SubItems().back(), "Down");
    EXPECT_EQ(window.MapList->Selected(), nullptr) << "no row is selected at start";
    window.close();
}

TEST_F(MainForm, WithNoRowSelectedStartStopAndRemoveDoNothing) {
    TMainForm& window = Open(Section(0, "Idle", 0, "127.0.0.1", 1, false) +
                             Section(1, "Echo", 0, "127.0.0.1", echo.Port(), true));
    window.show();
    ASSERT_EQ(window.MapList->Selected(), nullptr);
    for (TButton* button : {window.Button4, window.Button5, window.Button1})
        button->click();
    ASSERT_EQ(window.MapList->Count(), 2);
    EXPECT_FALSE(RecordOf(Row(0))->Server->Active());
    EXPECT_TRUE(RecordOf(Row(1))->Server->Active());
}

TEST_F(MainForm, StartAndStopActOnTheSelectedRow) {
    TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), false));
    Select(0);
    window.Button4->click();
    EXPECT_TRUE(RecordOf(Row(0))->Enabled);
    EXPECT_EQ(Row(0)->SubItems().back(), "Active");
    EXPECT_EQ(Row(0)->ImageIndex(), 0);
    const uint16_t port = ListeningPort(Row(0));
    EXPECT_TRUE(relaysEcho(port));

    // Start on a row that listens leaves it alone: its open connection lives on.
    Client open(port);
    ASSERT_TRUE(open.Send("a"));
    ASSERT_EQ(open.ReadExactly(1, 5s), "a");
    window.Button4->click();
    ASSERT_TRUE(open.Send("b"));
    EXPECT_EQ(open.ReadExactly(1, 5s), "b") << "Start restarted a running mapping";

    window.Button5->click();
    EXPECT_FALSE(RecordOf(Row(0))->Enabled);
    EXPECT_EQ(Row(0)->SubItems().back(), "Down");
    EXPECT_EQ(Row(0)->ImageIndex(), 1);
    EXPECT_TRUE(open.WaitForEnd(5s));
    EXPECT_TRUE(IsFree(port));
    window.Button5->click(); // Stop on a stopped row does nothing
    EXPECT_FALSE(RecordOf(Row(0))->Enabled);
}

TEST_F(MainForm, StartRetriesAfterAFailedStart) {
    auto taken = std::make_unique<Listener>();
    const uint16_t port = taken->Port();
    TMainForm& window = Open(Section(0, "Echo", port, "127.0.0.1", echo.Port(), false));
    ErrorRecorder recorder;
    Select(0);
    window.Button4->click();
    window.Button4->click(); // enabled, not listening: tries again
    EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{kBindFailure, kBindFailure}));
    EXPECT_TRUE(RecordOf(Row(0))->Enabled);
    EXPECT_EQ(Row(0)->SubItems().back(), "Down");

    taken.reset();
    window.Button4->click();
    EXPECT_EQ(recorder.Texts().size(), 2u);
    EXPECT_EQ(Row(0)->SubItems().back(), "Active");
    EXPECT_TRUE(relaysEcho(port));
}

TEST_F(MainForm, RemoveFreesTheSelectedMappingAtOnceAndLeavesTheFileAlone) {
    const std::string content = Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true) +
                                Section(1, "Idle", 0, "127.0.0.1", 1, false);
    TMainForm& window = Open(content);
    const uint16_t port = ListeningPort(Row(0));
    Select(0);
    window.Button1->click();
    ASSERT_EQ(window.MapList->Count(), 1);
    EXPECT_EQ(Row(0)->Caption(), "Idle");
    EXPECT_TRUE(IsFree(port));
    EXPECT_EQ(ReadFile(path), content);
}

// The view would make a neighbour of the removed row current and selected, and
// the next command would then act on a mapping that nobody picked.
TEST_F(MainForm, AfterARemoveNoRowIsSelectedUntilTheUserPicksOne) {
    TMainForm& window =
        Open(Section(0, "A", 0, "127.0.0.1", 1, false) + Section(1, "B", 0, "127.0.0.1", 2, false) +
             Section(2, "C", 0, "127.0.0.1", echo.Port(), true));
    Select(0);
    window.Button1->click();
    for (TButton* button : {window.Button4, window.Button5, window.Button1})
        button->click();
    ASSERT_EQ(window.MapList->Count(), 2);
    EXPECT_EQ(Row(0)->Caption(), "B");
    EXPECT_EQ(Row(1)->Caption(), "C");
    EXPECT_EQ(window.MapList->Selected(), nullptr);
    EXPECT_FALSE(RecordOf(Row(0))->Enabled) << "Start acted on a row nobody picked";
    EXPECT_TRUE(RecordOf(Row(1))->Server->Active());

    Select(1);
    window.Button1->click();
    window.Button1->click();
    ASSERT_EQ(window.MapList->Count(), 1);
    EXPECT_EQ(Row(0)->Caption(), "B");
    EXPECT_EQ(window.MapList->Selected(), nullptr);
}

TEST_F(MainForm, CloseSavesEveryRowAndFreesEveryServer) {
    TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true) +
                             Section(1, "Idle", 0, "localhost", 22, false));
    window.show();
    const uint16_t port = ListeningPort(Row(0));
    Client open(port);
    ASSERT_TRUE(open.Send("x"));
    ASSERT_EQ(open.ReadExactly(1, 5s), "x");

    window.close();
    EXPECT_TRUE(window.Closed());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.MapList->Count(), 0);
    EXPECT_TRUE(open.WaitForEnd(5s));
    EXPECT_TRUE(IsFree(port));
    EXPECT_EQ(ReadFile(path), Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true) +
                                  Section(1, "Idle", 0, "localhost", 22, false));
}

TEST_F(MainForm, AFailedSaveIsShownAndTheProgramStillEnds) {
    path = folder.File("missing/kestrana.ini");
    form = std::make_unique<TMainForm>(path);
    auto record = std::make_unique<TMapItem>();
    record->ItemName = "Echo";
    record->MappedHost = "127.0.0.1";
    record->MappedPort = echo.Port();
    record->Enabled = true;
    TListItem* row = AddMapItem(form->MapList, std::move(record));
    const uint16_t port = ListeningPort(row);
    form->show();

    ErrorRecorder recorder;
    form->close();
    ASSERT_EQ(recorder.Texts().size(), 1u);
    EXPECT_NE(recorder.Texts()[0].find(path), std::string::npos) << recorder.Texts()[0];
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->MapList->Count(), 0);
    EXPECT_TRUE(IsFree(port));
}

TEST_F(MainForm, EndSignalsCloseTheWindowTheNormalWay) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true));
        const uint16_t port = ListeningPort(Row(0));
        window.show();
        TEndSignals endSignals([&window] { window.CloseForEnd(); });
        ASSERT_EQ(kill(getpid(), signalNumber), 0);
        EXPECT_TRUE(QTest::qWaitFor([&window] { return window.Closed(); }, 10000));
        EXPECT_TRUE(IsFree(port));
        EXPECT_EQ(ReadFile(path), Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true));
        std::remove(path.c_str());
    }
}

TEST_F(MainForm, AQuitOfTheMessageLoopClosesTheWindowTheNormalWay) {
    TMainForm& window = Open(Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true));
    const uint16_t port = ListeningPort(Row(0));
    window.show();
    CloseWithTheSession(*qApp, window);
    // exit() ends the loop without closing any window first, unlike quit()
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    EXPECT_TRUE(window.Closed());
    EXPECT_TRUE(IsFree(port));
    EXPECT_EQ(ReadFile(path), Section(0, "Echo", 0, "127.0.0.1", echo.Port(), true));
}

// An end that comes while the editor is open dismisses it first, so that the
// editor never goes on with a row that the close has freed.
TEST_F(MainForm, EndSignalWhileTheEditorIsOpenDismissesItAndSaves) {
    TMainForm& window = Open(Section(0, "Idle", 0, "127.0.0.1", 1, false));
    window.show();
    TEndSignals endSignals([&window] { window.CloseForEnd(); });
    Select(0);
    WhenModal<QDialog>([](QDialog& dialog) {
        dialog.findChild<QLineEdit*>()->setText(QStringLiteral("Typed but never confirmed"));
        kill(getpid(), SIGTERM);
        // a safety net only, so that a fault here fails instead of hanging
        QTimer::singleShot(5000, [guarded = QPointer<QDialog>(&dialog)] {
            if (guarded && guarded->isVisible()) {
                ADD_FAILURE() << "the end signal left the editor open";
                guarded->done(0);
            }
        });
    });
    window.Button3->click(); // returns once the editor has been dismissed
    EXPECT_TRUE(QTest::qWaitFor([&window] { return window.Closed(); }, 10000));
    EXPECT_EQ(ReadFile(path), Section(0, "Idle", 0, "127.0.0.1", 1, false));
    EXPECT_TRUE(window.findChildren<QDialog*>().isEmpty());
}

TEST_F(MainForm, TheLinkHandsItsCaptionToTheDesktop) {
    TMainForm& window = Open("");
    window.show();
    UrlRecorder opener(QStringLiteral("https"));
    QTest::mouseClick(window.Label2, Qt::LeftButton);
    EXPECT_EQ(opener.Opened, QList<QUrl>{QUrl(QStringLiteral("https://kestrana.example/"))});
}

} // namespace
