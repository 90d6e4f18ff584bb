// The Qt face of the controls: push buttons, line edits and labels on the
// client area of their form.

#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "vcl/qt/QtNative.h"
#include "vcl/qt/QtText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QValidator>

#include <limits>

namespace {

// Never a default button; Enter on the focused button presses it as Space does.
class TQtPushButton : public QPushButton {
  public:
    explicit TQtPushButton(QWidget* parent) : QPushButton(parent) {
        setAutoDefault(false);
        setDefault(false);
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            click();
            event->accept();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

class TQtButton : public TQtControl<TNativeButton, TQtPushButton> {
  public:
    TQtButton(TButton& button, TForm& form) : TQtControl(new TQtPushButton(ClientOf(form))) {
        QObject::connect(widget(), &QAbstractButton::clicked, widget(),
                         [&button] { button.Clicked(); });
    }

    void SetCaption(const std::string& caption) override { widget()->setText(ToQString(caption)); }
    std::string Caption() const override { return FromQString(widget()->text()); }
    void Click() override { widget()->click(); }
};

qsizetype firstLineBreak(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n')
            return i;
    }
    return -1;
}

// Keeps a line edit to one line, as the classic single-line edit box does. It
// sees every change of the field's text (typing, paste, drop, input method,
// setText) before it is shown. A change inserts its text before the cursor
// into a text that held no line break, so what follows the cursor is the old
// rest of the line: the inserted text is cut at its first line break and that
// rest is kept.
class TSingleLine : public QValidator {
  public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override {
        const qsizetype cut = firstLineBreak(input);
        if (cut < 0)
            return Acceptable;
        QString rest;
        if (pos > cut) {
            rest = input.mid(pos);
            const qsizetype restCut = firstLineBreak(rest);
            if (restCut >= 0)
                rest.truncate(restCut);
            pos = static_cast<int>(cut);
        }
        input.truncate(cut);
        input += rest;
        return Acceptable;
    }
};

// A paste by keys with no text on the clipboard (an image, or nothing) leaves
// the field as it was: the line edit's own would replace the selection with
// the empty text. Its context menu offers no paste then, and a middle click
// drops the selection before it inserts.
class TQtLineEdit : public QLineEdit {
  public:
    explicit TQtLineEdit(QWidget* parent) : QLineEdit(parent) {
        setMaxLength(std::numeric_limits<int>::max());
        setValidator(new TSingleLine(this));
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Paste)) {
            const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
            if (!clipboard || !clipboard->hasText()) {
                event->accept();
                return;
            }
        }
        QLineEdit::keyPressEvent(event);
    }
};

class TQtEdit : public TQtControl<TNativeEdit, TQtLineEdit> {
  public:
    explicit TQtEdit(TForm& form) : TQtControl(new TQtLineEdit(ClientOf(form))) {}

    std::string SetText(const std::string& text) override {
        widget()->setText(ToQString(text));
        return Text();
    }
    std::string Text() const override { return FromQString(widget()->text()); }
    std::string SelText() const override { return FromQString(widget()->selectedText()); }
};

class TQtClickLabel : public QLabel {
  public:
    TQtClickLabel(TLabel& label, QWidget* parent) : QLabel(parent), m_label(label) {
        setTextFormat(Qt::PlainText);
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            m_label.OnClick) {
            m_label.Clicked();
            event->accept();
            return;
        }
        QLabel::mouseReleaseEvent(event);
    }

  private:
    TLabel& m_label;
};

class TQtLabel : public TQtControl<TNativeLabel, TQtClickLabel> {
  public:
    TQtLabel(TLabel& label, TForm& form) : TQtControl(new TQtClickLabel(label, ClientOf(form))) {}

    void SetCaption(const std::string& caption) override {
        widget()->setText(ToQString(caption));
        widget()->adjustSize();
    }
    std::string Caption() const override { return FromQString(widget()->text()); }
    void MoveTo(int left, int top) override { widget()->move(left, top); }
    void SetFont(const TFont& font) override {
        widget()->setFont(QtFont(font));
        if (font.Color != clWindowText) {
            QPalette palette = widget()->palette();
            palette.setColor(
                QPalette::WindowText,
                QColor(font.Color & 0xFF, (font.Color >> 8) & 0xFF, (font.Color >> 16) & 0xFF));
            widget()->setPalette(palette);
        }
        widget()->adjustSize();
    }
    void SetCursor(TCursor cursor) override {
        widget()->setCursor(cursor == TCursor::crHandPoint ? Qt::PointingHandCursor
                                                           : Qt::ArrowCursor);
    }
};

} // namespace

std::unique_ptr<TNativeButton> MakeNativeButton(TButton& button, TForm& form) {
    return std::make_unique<TQtButton>(button, form);
}

std::unique_ptr<TNativeEdit> MakeNativeEdit(TEdit&, TForm& form) {
    return std::make_unique<TQtEdit>(form);
}

std::unique_ptr<TNativeLabel> MakeNativeLabel(TLabel& label, TForm& form) {
    return std::make_unique<TQtLabel>(label, form);
}

QWidget* WidgetOf(const TControl& control) {
    return static_cast<QWidget*>(control.Handle());
}
