#pragma once
// The few controls that the windows need beyond plain Qt widgets: a push
// button that behaves as the program's buttons do, a label that can be
// clicked, and a single-line text field. Main thread only.

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <string>

// The font of the program's windows: "MS Sans Serif", 11 pixels high, or the
// sans-serif face that the system puts in its place.
QFont FormFont();

// Never a default button: Enter and Escape do nothing in a window unless a
// button has the focus, and then Enter or Space presses that button.
class TButton : public QPushButton {
  public:
    TButton(const QString& caption, QWidget* parent);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A label whose left click calls OnClick.
class TLabel : public QLabel {
  public:
    TLabel(const QString& caption, QWidget* parent);

    std::function<void()> OnClick;

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A single-line text field, with no length limit. A line break never gets in:
// a pasted, dropped or set text keeps only what comes before its first line
// break, as the classic single-line edit box does. The field gives back the
// very bytes that it was given while the user has not changed them, whatever
// they are.
class TEdit : public QLineEdit {
  public:
    explicit TEdit(QWidget* parent);

    void SetText(const std::string& text);
    std::string Text() const;

  private:
    std::string m_given;
};

// Connects a button's click to an event handler that runs under the error
// display.
void OnClick(QAbstractButton* button, std::function<void()> handler);
