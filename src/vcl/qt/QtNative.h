#pragma once
// The Qt face of the desktop layer: the widgets behind the shared classes.
// Only the Qt face and its test driver include this. Main thread only.

#include "vcl/Forms.h"
#include "vcl/Native.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include <vector>

class QMessageBox;

// What every control's widget shares: its place on the form's client area.
template <class Base, class Widget> class TQtControl : public Base {
  public:
    explicit TQtControl(Widget* widget) : m_widget(widget) {}
    ~TQtControl() override { delete m_widget.data(); }

    void SetBounds(int left, int top, int width, int height) override {
        m_widget->setGeometry(left, top, width, height);
    }
    TBounds Bounds() const override {
        const QRect geometry = m_widget->geometry();
        return {geometry.left(), geometry.top(), geometry.width(), geometry.height()};
    }
    bool Focused() const override { return m_widget->hasFocus(); }
    void SetFocus() override { m_widget->setFocus(Qt::OtherFocusReason); }
    void* Handle() const override { return m_widget.data(); }

  protected:
    Widget* widget() const { return m_widget.data(); }

  private:
    QPointer<Widget> m_widget;
};

class TQtApplication : public TNativeApplication {
  public:
    // The open message boxes, the top one last.
    std::vector<QPointer<QMessageBox>> Boxes;
};

// The window of a form: its client area is a child widget inset by the
// margin, and the controls are children of the client area.
class TQtFormWindow : public QWidget {
  public:
    TQtFormWindow(TForm& form, QWidget* owner);

    TForm& Form;
    QWidget* Client;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
};

class TQtForm : public TNativeForm {
  public:
    explicit TQtForm(TForm& form);
    ~TQtForm() override;

    void SetCaption(const std::string& caption) override;
    std::string Caption() const override;
    void SetBorderStyle(TBorderStyle style) override;
    void SetClientSize(int width, int height, int borderWidth) override;
    void SetFont(const TFont& font) override;
    void SetTabOrder(const std::vector<TControl*>& controls) override;
    int ClientWidth() const override;
    int ClientHeight() const override;
    void Show(TControl* focus) override;
    void Hide() override;
    bool Visible() const override;
    void BeginModal() override;
    void EndModal() override;
    void* Handle() const override { return Window; }

    TQtFormWindow* Window;

  private:
    bool m_shownOnce = false;
};

// The widget of a control, as the driver sees it.
QWidget* WidgetOf(const TControl& control);
QWidget* ClientOf(TForm& form);
QFont QtFont(const TFont& font);

// The images of a list, by index.
const std::vector<QIcon>& IconsOf(const TImageList& images);
