// The Qt face of a form: a top-level widget with a client area inset by the
// form's margin, centred on the desktop when first shown.

#include "vcl/Controls.h"
#include "vcl/qt/QtNative.h"
#include "vcl/qt/QtText.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

TQtFormWindow::TQtFormWindow(TForm& form, QWidget* owner)
    : QWidget(owner, owner ? Qt::Dialog : Qt::Window), Form(form) {
    Client = new QWidget(this);
    Client->setObjectName(QStringLiteral("ClientArea"));
}

// The close box, the system menu and Alt+F4 close the form as Close does;
// the form hides itself (or its modal loop does).
void TQtFormWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    Form.Close();
}

// The size is fixed: a window that a window manager maximises all the same
// comes back to the size of its contents.
void TQtFormWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMaximized())
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMaximized);
            resize(minimumSize());
        });
}

TQtForm::TQtForm(TForm& form) {
    QWidget* owner = form.Owner() ? static_cast<QWidget*>(form.Owner()->Handle()) : nullptr;
    Window = new TQtFormWindow(form, owner);
}

TQtForm::~TQtForm() {
    delete Window;
}

void TQtForm::SetCaption(const std::string& caption) {
    Window->setWindowTitle(ToQString(caption));
}

std::string TQtForm::Caption() const {
    return FromQString(Window->windowTitle());
}

void TQtForm::SetBorderStyle(TBorderStyle style) {
    const Qt::WindowFlags kind = Window->parentWidget() ? Qt::Dialog : Qt::Window;
    const Qt::WindowFlags common = kind | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    // the size is fixed either way: a sizeable frame comes back to the size
    // of its contents
    Window->setWindowFlags(style == TBorderStyle::bsSingle ? common | Qt::WindowMinimizeButtonHint
                                                           : common | Qt::WindowMinMaxButtonsHint);
}

void TQtForm::SetClientSize(int width, int height, int borderWidth) {
    Window->setFixedSize(width + 2 * borderWidth, height + 2 * borderWidth);
    Window->Client->setGeometry(borderWidth, borderWidth, width, height);
}

void TQtForm::SetFont(const TFont& font) {
    Window->setFont(QtFont(font));
}

void TQtForm::SetTabOrder(const std::vector<TControl*>& controls) {
    for (size_t i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(WidgetOf(*controls[i - 1]), WidgetOf(*controls[i]));
}

int TQtForm::ClientWidth() const {
    return Window->width();
}

int TQtForm::ClientHeight() const {
    return Window->height();
}

void TQtForm::Show(TControl* focus) {
    if (!m_shownOnce) {
        m_shownOnce = true;
        // centred on the desktop: every screen together
        if (QScreen* display = Window->screen()) {
            const QRect desktop = display->virtualGeometry();
            Window->move(desktop.center() - QPoint(Window->width() / 2, Window->height() / 2));
        }
    }
    Window->show();
    Window->activateWindow();
    if (focus) {
        QWidget* widget = WidgetOf(*focus);
        widget->setFocus(Qt::ActiveWindowFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            edit->selectAll();
    }
}

void TQtForm::Hide() {
    Window->hide();
}

bool TQtForm::Visible() const {
    return Window->isVisible();
}

void TQtForm::BeginModal() {
    Window->setWindowModality(Qt::ApplicationModal);
}

// Qt takes a change of modality only while the window is hidden.
void TQtForm::EndModal() {
    Window->hide();
    Window->setWindowModality(Qt::NonModal);
}

std::unique_ptr<TNativeForm> MakeNativeForm(TForm& form) {
    return std::make_unique<TQtForm>(form);
}

QWidget* ClientOf(TForm& form) {
    return static_cast<TQtForm&>(form.Native()).Window->Client;
}

QFont QtFont(const TFont& font) {
    QFont qtFont(ToQString(font.Name));
    qtFont.setStyleHint(QFont::SansSerif);
    qtFont.setPixelSize(font.Height < 0 ? -font.Height : font.Height);
    qtFont.setUnderline(font.Style == TFontStyle::Underline);
    return qtFont;
}
