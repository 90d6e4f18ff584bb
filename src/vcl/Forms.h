#pragma once
// A window built from its design: a client area of fixed size with a margin
// around it, the controls on it, OnCreate and OnClose, and modal display.
// A form is centred on the desktop when it is shown. Main thread only.

#include "vcl/Application.h"
#include "vcl/Graphics.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class TComponent;
class TControl;
class TNativeForm;

// The modal results: only mrOk counts as OK.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

// Declared ahead in Native.h as well, which does not include this file.
enum class TBorderStyle {
    bsSingle,   // fixed size; system menu, close and minimise buttons
    bsSizeable, // sizeable frame with all three buttons, but the window
                // always comes back to the size of its contents
};

class TForm : public TWindow {
  public:
    // The application outlives the form; so does the owner, when given: the
    // window that this one belongs to, which it stays above.
    explicit TForm(TApplication& application, TForm* owner = nullptr);
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    // The design, given before the form is first shown.
    void SetCaption(const std::string& caption);
    std::string Caption() const; // as the real window shows it
    void SetBorderStyle(TBorderStyle style);
    // The client area and the margin around it: the window takes exactly
    // that size whatever the user does.
    void SetClientSize(int width, int height, int borderWidth);
    // The controls in tab order; the first gets the focus when shown.
    void SetTabOrder(std::initializer_list<TControl*> controls);

    // The size of the window's real client area, margin included.
    int ClientWidth() const;
    int ClientHeight() const;
    int BorderWidth() const { return m_borderWidth; }

    std::function<void()> OnCreate;
    // Runs when the form closes, by Close or by the user; not for a modal
    // form, which ends its modal state instead.
    std::function<void()> OnClose;

    void Show();
    bool Visible() const;
    // Closes the form the way its close box does: a modal form ends with
    // mrCancel; any other runs OnClose and hides, and the main form then ends
    // the application's loop.
    void Close();

    // Shows the form modally (every other window disabled), the focus in the
    // first control of the tab order, and returns the modal result once a
    // button with one or a close has set it. The form is hidden again.
    int ShowModal();
    int ModalResult() const { return m_modalResult; }
    void SetModalResult(int result) { m_modalResult = result; }

    TApplication& Application() const { return m_application; }
    TForm* Owner() const { return m_owner; }
    void* Handle() const; // the native window
    TNativeForm& Native() const { return *m_native; }

    // Takes over a component made for this form: the form frees it.
    void Adopt(TComponent* component);

  protected:
    // Ends the construction of a derived form: runs OnCreate under the error
    // display, before the form is first shown.
    void DoCreate();

  private:
    TApplication& m_application;
    TForm* m_owner;
    std::unique_ptr<TNativeForm> m_native;
    std::vector<std::unique_ptr<TComponent>> m_components; // freed before m_native
    std::vector<TControl*> m_tabOrder;
    int m_borderWidth = 0;
    int m_modalResult = mrNone;
    bool m_modal = false;
};
