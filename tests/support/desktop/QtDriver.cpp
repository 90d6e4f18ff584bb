// The Qt face of the test driver: QTest's mouse and keys on the real
// widgets, under the offscreen platform.

#include "DesktopDriver.h"
#include "DriverFace.h"
#include "vcl/qt/QtNative.h"
#include "vcl/qt/QtText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace desktop_testing {

namespace {

QWidget* windowOf(const TForm& form) {
    return static_cast<QWidget*>(form.Handle());
}

QTreeWidget* treeOf(const TListView& list) {
    return static_cast<QTreeWidget*>(list.Handle());
}

Qt::Key qtKey(TKey key) {
    switch (key) {
    case TKey::Tab:
        return Qt::Key_Tab;
    case TKey::Return:
        return Qt::Key_Return;
    case TKey::Escape:
        return Qt::Key_Escape;
    case TKey::Space:
        return Qt::Key_Space;
    }
    return Qt::Key_unknown;
}

TPixel pixelOf(const QColor& color) {
    return {static_cast<uint8_t>(color.red()), static_cast<uint8_t>(color.green()),
            static_cast<uint8_t>(color.blue()), static_cast<uint8_t>(color.alpha())};
}

} // namespace

void PrepareHeadless() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

void Repeat(std::chrono::milliseconds period, std::function<bool()> action) {
    auto* timer = new QTimer();
    timer->setInterval(period);
    QObject::connect(timer, &QTimer::timeout, [timer, action = std::move(action)] {
        timer->stop(); // while the action runs: it may open a modal loop of its own
        if (action())
            timer->start();
        else
            timer->deleteLater();
    });
    timer->start();
}

void WhenMessageBox(std::function<void(const TBoxInfo&)> action) {
    WhenReady([action = std::move(action)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return false;
        TBoxInfo info{FromQString(box->windowTitle()),
                      FromQString(box->text()),
                      box->icon() == QMessageBox::Critical,
                      box->icon() == QMessageBox::Information,
                      {}};
        for (QAbstractButton* button : box->buttons())
            info.Buttons.push_back(FromQString(button->text().remove(QLatin1Char('&'))));
        QPointer<QMessageBox> guarded(box);
        action(info);
        if (guarded && guarded->isVisible())
            guarded->button(QMessageBox::Ok)->click();
        return true;
    });
}

void ShowActive(TForm& form) {
    form.Show();
    windowOf(form)->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(windowOf(form)));
}

void PressKey(TControl& control, TKey key) {
    QTest::keyClick(static_cast<QWidget*>(control.Handle()), qtKey(key));
}

void ClickRow(TListView& list, int index) {
    QTreeWidget* tree = treeOf(list);
    const QRect row = tree->visualItemRect(tree->topLevelItem(index));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
}

void ClickLabel(TLabel& label) {
    QTest::mouseClick(static_cast<QWidget*>(label.Handle()), Qt::LeftButton);
}

void Paste(TEdit& edit, const std::string& text, int caret) {
    QApplication::clipboard()->setText(ToQString(text));
    auto* widget = static_cast<QLineEdit*>(edit.Handle());
    widget->setFocus();
    widget->setCursorPosition(caret < 0 ? static_cast<int>(widget->text().size()) : caret);
    QTest::keySequence(widget, QKeySequence::Paste);
}

void PasteWithoutText(TEdit& edit, TClipboard content) {
    if (content == TClipboard::Image) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QApplication::clipboard()->setImage(image);
    } else {
        QApplication::clipboard()->clear();
    }
    auto* widget = static_cast<QLineEdit*>(edit.Handle());
    widget->setFocus();
    widget->selectAll();
    QTest::keySequence(widget, QKeySequence::Paste);
}

void CloseBox(TForm& form) {
    windowOf(form)->close();
}

void Maximize(TForm& form) {
    windowOf(form)->showMaximized();
    WaitUntil([&form] { return !windowOf(form)->isMaximized(); }, 2s);
}

// On Linux the end of a session reaches the program as an end signal.
void EndSession() {
    kill(getpid(), SIGTERM);
}

int CurrentRow(const TListView& list) {
    QTreeWidget* tree = treeOf(list);
    return tree->currentItem() ? tree->indexOfTopLevelItem(tree->currentItem()) : -1;
}

std::vector<std::string> ShownRow(const TListView& list, int index) {
    QTreeWidget* tree = treeOf(list);
    std::vector<std::string> cells;
    for (int column = 0; column < tree->columnCount(); ++column)
        cells.push_back(FromQString(tree->topLevelItem(index)->text(column)));
    return cells;
}

std::string ShownText(const TEdit& edit) {
    return FromQString(static_cast<QLineEdit*>(edit.Handle())->text());
}

int ShownImage(const TListView& list, int index) {
    const QIcon shown = treeOf(list)->topLevelItem(index)->icon(0);
    if (shown.isNull() || !list.SmallImages())
        return -1;
    const std::vector<QIcon>& icons = IconsOf(*list.SmallImages());
    for (size_t i = 0; i < icons.size(); ++i)
        if (icons[i].cacheKey() == shown.cacheKey())
            return static_cast<int>(i);
    return -1;
}

std::vector<TColumnInfo> Columns(const TListView& list) {
    QTreeWidget* tree = treeOf(list);
    std::vector<TColumnInfo> columns;
    for (int i = 0; i < tree->columnCount(); ++i)
        columns.push_back(
            {FromQString(tree->headerItem()->text(i)), tree->header()->sectionSize(i)});
    return columns;
}

bool HeadersAreButtons(const TListView& list) {
    return treeOf(list)->header()->sectionsClickable();
}

TFrame FrameOf(const TForm& form) {
    const Qt::WindowFlags flags = windowOf(form)->windowFlags();
    return {windowOf(form)->minimumSize() != windowOf(form)->maximumSize(),
            flags.testFlag(Qt::WindowMinimizeButtonHint),
            flags.testFlag(Qt::WindowMaximizeButtonHint),
            flags.testFlag(Qt::WindowCloseButtonHint)};
}

int OpenForms() {
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        count += dynamic_cast<TQtFormWindow*>(top) != nullptr;
    return count;
}

int VisibleForms() {
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        count += dynamic_cast<TQtFormWindow*>(top) != nullptr && top->isVisible();
    return count;
}

TUsedFont UsedFont(const TControl& control) {
    auto* widget = static_cast<QWidget*>(control.Handle());
    const QFontInfo used(widget->font());
    const QColor color = widget->palette().color(QPalette::WindowText);
    return {FromQString(used.family()), used.pixelSize(), used.underline(),
            static_cast<TColor>(color.red() | color.green() << 8 | color.blue() << 16)};
}

bool ShowsHandCursor(const TControl& control) {
    return static_cast<QWidget*>(control.Handle())->cursor().shape() == Qt::PointingHandCursor;
}

TPixel ImagePixel(const TImageList& images, int index, int x, int y) {
    const QImage image = IconsOf(images)[static_cast<size_t>(index)]
                             .pixmap(images.Width(), images.Height())
                             .toImage();
    return pixelOf(image.pixelColor(x, y));
}

std::vector<std::pair<int, int>> ProgramIconSizes() {
    std::vector<std::pair<int, int>> sizes;
    for (const QSize& size : QApplication::windowIcon().availableSizes())
        sizes.emplace_back(size.width(), size.height());
    return sizes;
}

} // namespace desktop_testing
