#pragma once
// The few controls that the windows need beyond plain Qt widgets: a push
// button that behaves as the program's buttons do, and a label that can be
// clicked. Main thread only.

#include <QFont>
#include <QLabel>
#include <QPushButton>

#include <functional>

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

// Connects a button's click to an event handler that runs under the error
// display.
void OnClick(QAbstractButton* button, std::function<void()> handler);
