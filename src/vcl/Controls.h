#pragma once
// The controls that the windows are made of: buttons, single-line text fields
// and labels, each a real control of the system's toolkit. A control is made
// with new for its form, which frees it. Places and sizes are design pixels
// within the form's client area. Main thread only.

#include "vcl/Component.h"
#include "vcl/Graphics.h"

#include <functional>
#include <memory>
#include <string>

class TForm;
class TNativeControl;

class TControl : public TComponent {
  public:
    ~TControl() override;

    TForm& Form() const { return m_form; }

    // As the real control has them.
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetBounds(int left, int top, int width, int height);

    bool Focused() const;
    void SetFocus();

    void* Handle() const; // the native control
    TNativeControl& Native() const { return *m_native; }

  protected:
    TControl(TForm& form, std::unique_ptr<TNativeControl> native);

  private:
    TForm& m_form;
    std::unique_ptr<TNativeControl> m_native;
};

// A push button. It is never a default or cancel button: Enter and Escape do
// nothing in a window unless a button has the focus, and then Enter or Space
// presses that button.
class TButton : public TControl {
  public:
    explicit TButton(TForm& form);

    void SetCaption(const std::string& caption);
    std::string Caption() const;

    // Set when the button is pressed: a modal form then ends with it.
    void SetModalResult(int result) { m_modalResult = result; }
    int ModalResult() const { return m_modalResult; }

    // Runs under the error display when the button is pressed.
    std::function<void()> OnClick;

    // Presses the real control as the user does.
    void Click();

    // The face reports a press of the real control.
    void Clicked();

  private:
    int m_modalResult = 0;
};

// A single-line text field without a length limit that selects its whole
// text when the keyboard brings the focus in. It keeps only what comes
// before the first line break of a text that is set or pasted. Text that
// the toolkit cannot show byte for byte is shown as near as it can be, and
// while the field is left unchanged it gives back the bytes it was given.
class TEdit : public TControl {
  public:
    explicit TEdit(TForm& form);

    void SetText(const std::string& text);
    std::string Text() const;
    std::string SelText() const; // the selected part, as shown

  private:
    std::string m_given;      // the bytes last set
    std::string m_givenShown; // how the control showed them
};

// A label sized to its text. With an OnClick it is a link: a left click
// runs the handler under the error display.
class TLabel : public TControl {
  public:
    explicit TLabel(TForm& form);

    void SetCaption(const std::string& caption);
    std::string Caption() const;
    void MoveTo(int left, int top);
    void SetFont(const TFont& font);
    void SetCursor(TCursor cursor);

    std::function<void()> OnClick;

    // The face reports a left click.
    void Clicked();
};
