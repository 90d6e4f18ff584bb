#include "vcl/Controls.h"

#include "vcl/Application.h"
#include "vcl/QtText.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QValidator>

#include <limits>

namespace {

qsizetype firstLineBreak(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n')
            return i;
    }
    return -1;
}

// Sees every change of the field's text (typing, paste, drop, input method,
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

} // namespace

QFont FormFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

TButton::TButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    // a dialog makes its push buttons auto-default, and Enter would then press
    // one from a text field
    setAutoDefault(false);
    setDefault(false);
}

void TButton::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

TLabel::TLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
    setTextFormat(Qt::PlainText);
}

void TLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick) {
        RunHandler(OnClick);
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(std::numeric_limits<int>::max());
    setValidator(new TSingleLine(this));
}

void TEdit::SetText(const std::string& text) {
    m_given = text;
    setText(ToQString(text));
}

std::string TEdit::Text() const {
    return FromQString(text(), m_given);
}

void OnClick(QAbstractButton* button, std::function<void()> handler) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [handler = std::move(handler)] { RunHandler(handler); });
}
