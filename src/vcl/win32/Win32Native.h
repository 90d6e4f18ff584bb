#pragma once
// The Win32 face of the desktop layer: windows of the system's own classes
// and the common controls behind the shared classes. Only the Win32 face and
// its test driver include this. Main thread only.

#include "vcl/Forms.h"
#include "vcl/Native.h"

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

class TWin32Form;

// The dots per inch that the designs' sizes are given at.
constexpr int kDesignDpi = 96;

// Every control that a form places on its client area.
class TWin32Control {
  public:
    TWin32Control(TForm& form, HWND window);
    virtual ~TWin32Control();
    TWin32Control(const TWin32Control&) = delete;
    TWin32Control& operator=(const TWin32Control&) = delete;

    // What the form's window procedure hands on.
    virtual void Command(WORD) {}
    virtual bool ColorStatic(HDC, LRESULT&) { return false; }
    virtual bool SetCursorOver() { return false; }
    // The form's scale has changed: the control takes the form's new font
    // and places itself again.
    virtual void Rescale();

    // The control that owns the window, or nullptr.
    static TWin32Control* Of(HWND window);

    TForm& Form;
    const HWND Window;

  protected:
    TWin32Form& NativeForm() const;
};

// What every control's window shares: its place on the form's client area,
// inset by the margin, and the focus. The place is the design's, at 96 dots
// per inch, scaled to the form's.
template <class Base> class TWin32Native : public Base, public TWin32Control {
  public:
    TWin32Native(TForm& form, HWND window) : TWin32Control(form, window) {}

    void SetBounds(int left, int top, int width, int height) override {
        m_design = {left, top, width, height};
        m_placed = true;
        place();
    }
    TBounds Bounds() const override;
    bool Focused() const override { return GetFocus() == Window; }
    void SetFocus() override { ::SetFocus(Window); }
    void* Handle() const override { return Window; }
    void Rescale() override {
        TWin32Control::Rescale();
        if (m_placed)
            place();
    }

  private:
    void place();

    RECT m_design{}; // left, top, width, height
    bool m_placed = false;
};

class TWin32Form : public TNativeForm {
  public:
    explicit TWin32Form(TForm& form);
    ~TWin32Form() override;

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

    HFONT Font() const { return m_font; }
    static TWin32Form* Of(HWND window);
    // The form's dots per inch, and a length of the design (at 96) in them.
    int Dpi() const { return m_dpi; }
    int Scale(int length) const { return MulDiv(length, m_dpi, kDesignDpi); }

    TForm& Form;
    HWND Window = nullptr;

  private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void applySize();
    SIZE outerSize(int dpi) const;
    void fitClient();
    void rescale(int dpi);

    int m_dpi = kDesignDpi;
    TFont m_designFont;
    HFONT m_font = nullptr;
    int m_clientWidth = 0;  // with the margin
    int m_clientHeight = 0; // with the margin
    SIZE m_outer = {0, 0};
    bool m_shownOnce = false;
    HWND m_lastFocus = nullptr;
    std::vector<HWND> m_disabled; // while modal
};

// Makes a font as a design gives it (its height at 96 dots per inch), at
// the given dots per inch.
HFONT MakeFont(const TFont& font, int dpi);

// The dots per inch of a window: its monitor's where the system tells it
// (Windows 10 1607 and later), the system's otherwise.
int WindowDpi(HWND window);

// The program's module, whose resources hold its images.
HINSTANCE ProgramInstance();

// A window's text, as the window holds it.
std::string WindowText(HWND window);

// The program icon that SetIcon gave, large or small, or nullptr.
HICON ProgramIcon(bool small);

// The image list behind a TImageList.
HIMAGELIST ImageListOf(const TImageList& images);

// Hands a message to the form it belongs to as the dialog manager would:
// Tab and the arrows move the focus, Enter presses a focused button.
// True when it was handled so.
bool TranslateFormMessage(MSG& message);

inline TWin32Form& TWin32Control::NativeForm() const {
    return static_cast<TWin32Form&>(Form.Native());
}

template <class Base> void TWin32Native<Base>::place() {
    const TWin32Form& form = NativeForm();
    const int margin = Form.BorderWidth();
    MoveWindow(Window, form.Scale(m_design.left + margin), form.Scale(m_design.top + margin),
               form.Scale(m_design.right), form.Scale(m_design.bottom), TRUE);
}

template <class Base> TBounds TWin32Native<Base>::Bounds() const {
    RECT place;
    GetWindowRect(Window, &place);
    MapWindowPoints(HWND_DESKTOP, GetParent(Window), reinterpret_cast<POINT*>(&place), 2);
    const int margin = NativeForm().Scale(Form.BorderWidth());
    TBounds bounds;
    bounds.Left = place.left - margin;
    bounds.Top = place.top - margin;
    bounds.Width = place.right - place.left;
    bounds.Height = place.bottom - place.top;
    return bounds;
}
