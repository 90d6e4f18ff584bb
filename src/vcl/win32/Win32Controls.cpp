// The Win32 face of the controls: the system's BUTTON, EDIT and STATIC
// windows on their form's client area, in the form's font.

#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "vcl/win32/Win32Native.h"

#include "rtl/FirstLine.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

constexpr const char* kControlProperty = "Kestrana.Control";

HWND makeWindow(TForm& form, DWORD extendedStyle, const char* windowClass, DWORD style) {
    HWND window =
        CreateWindowExA(extendedStyle, windowClass, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                        static_cast<HWND>(form.Handle()), nullptr, ProgramInstance(), nullptr);
    if (!window)
        throw std::runtime_error(std::string("Cannot create a control of class ") + windowClass);
    return window;
}

class TWin32Button : public TWin32Native<TNativeButton> {
  public:
    TWin32Button(TButton& button, TForm& form)
        : TWin32Native(form, makeWindow(form, 0, "BUTTON", WS_TABSTOP | BS_PUSHBUTTON)),
          m_button(button) {}

    void SetCaption(const std::string& caption) override {
        SetWindowTextA(Window, caption.c_str());
    }
    std::string Caption() const override { return WindowText(Window); }
    // the control presses itself and tells its form, as under the mouse
    void Click() override { SendMessageA(Window, BM_CLICK, 0, 0); }
    void Command(WORD code) override {
        if (code == BN_CLICKED)
            m_button.Clicked();
    }

  private:
    TButton& m_button;
};

// The text on the clipboard, or nothing when it holds none (an image, or
// nothing at all).
std::optional<std::string> clipboardText(HWND window) {
    std::optional<std::string> text;
    if (!OpenClipboard(window))
        return text;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const auto* bytes = static_cast<const char*>(GlobalLock(data))) {
            text = bytes;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// A paste, by keys or by the edit's own menu, puts in what comes before the
// first line break of the clipboard's text. The system's single-line edit
// cuts a paste too, but not at every line break on every system (Wine keeps
// a carriage return). A clipboard without text leaves the field as it was,
// selection included, as the system's edit does.
LRESULT CALLBACK singleLinePaste(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR) {
    if (message != WM_PASTE)
        return DefSubclassProc(window, message, wParam, lParam);
    if (const std::optional<std::string> text = clipboardText(window)) {
        const std::string line(rtl::FirstLine(*text));
        SendMessageA(window, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(line.c_str()));
    }
    return 0;
}

// A single-line edit whose text the dialog manager selects when the Tab key
// brings the focus in.
class TWin32Edit : public TWin32Native<TNativeEdit> {
  public:
    explicit TWin32Edit(TForm& form)
        : TWin32Native(form,
                       makeWindow(form, WS_EX_CLIENTEDGE, "EDIT", WS_TABSTOP | ES_AUTOHSCROLL)) {
        SendMessageA(Window, EM_SETLIMITTEXT, 0, 0); // no limit of the program's own
        SetWindowSubclass(Window, singleLinePaste, 0, 0);
    }
    ~TWin32Edit() override { RemoveWindowSubclass(Window, singleLinePaste, 0); }

    std::string SetText(const std::string& text) override {
        SetWindowTextA(Window, text.c_str());
        return Text();
    }
    std::string Text() const override { return WindowText(Window); }
    std::string SelText() const override {
        DWORD start = 0;
        DWORD end = 0;
        SendMessageA(Window, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        return Text().substr(start, end - start);
    }
};

class TWin32Label : public TWin32Native<TNativeLabel> {
  public:
    TWin32Label(TLabel& label, TForm& form)
        : TWin32Native(form,
                       makeWindow(form, 0, "STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY)),
          m_label(label) {}
    ~TWin32Label() override {
        if (m_font)
            DeleteObject(m_font);
    }

    void SetCaption(const std::string& caption) override {
        SetWindowTextA(Window, caption.c_str());
        fitText();
    }
    std::string Caption() const override { return WindowText(Window); }
    void MoveTo(int left, int top) override {
        m_place = {left, top};
        moveToPlace();
    }
    void SetFont(const TFont& font) override {
        m_designFont = font;
        m_color = font.Color;
        makeFont();
        fitText();
    }
    void Rescale() override {
        if (m_designFont)
            makeFont();
        else
            TWin32Control::Rescale();
        moveToPlace();
        fitText();
    }
    void SetCursor(TCursor cursor) override { m_hand = cursor == TCursor::crHandPoint; }

    void Command(WORD code) override {
        if (code == STN_CLICKED)
            m_label.Clicked();
    }
    bool ColorStatic(HDC dc, LRESULT& brush) override {
        SetTextColor(dc, m_color == clWindowText ? GetSysColor(COLOR_WINDOWTEXT) : m_color);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        brush = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        return true;
    }
    bool SetCursorOver() override {
        if (!m_hand)
            return false;
        ::SetCursor(LoadCursor(nullptr, IDC_HAND));
        return true;
    }

  private:
    void moveToPlace() {
        const TWin32Form& form = NativeForm();
        const int margin = Form.BorderWidth();
        SetWindowPos(Window, nullptr, form.Scale(m_place.x + margin),
                     form.Scale(m_place.y + margin), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    void makeFont() {
        HFONT previous = m_font;
        m_font = MakeFont(*m_designFont, NativeForm().Dpi());
        SendMessageA(Window, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
        if (previous)
            DeleteObject(previous);
    }

    // A label is as large as its text in its font, ink included: a last
    // glyph may reach past its advance (a slash, an underline), and the
    // control clips what lies outside it.
    void fitText() {
        const std::string text = WindowText(Window);
        HDC dc = GetDC(Window);
        HGDIOBJ previous =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(Window, WM_GETFONT, 0, 0)));
        RECT extent{0, 0, 0, 0};
        DrawTextA(dc, text.empty() ? " " : text.c_str(), -1, &extent,
                  DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
        const int width =
            text.empty() ? 0 : std::max<int>(extent.right, inkWidth(dc, text, extent));
        SelectObject(dc, previous);
        ReleaseDC(Window, dc);
        SetWindowPos(Window, nullptr, 0, 0, width, extent.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // How far the text's ink reaches, drawn black on white in the font that
    // is selected into the given device context.
    static int inkWidth(HDC dc, const std::string& text, const RECT& extent) {
        const int width = extent.right + extent.bottom; // room for any overhang
        HDC canvas = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, width, extent.bottom);
        HGDIOBJ previousBitmap = SelectObject(canvas, bitmap);
        HGDIOBJ previousFont = SelectObject(canvas, GetCurrentObject(dc, OBJ_FONT));
        RECT all{0, 0, width, extent.bottom};
        FillRect(canvas, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SetTextColor(canvas, RGB(0, 0, 0));
        SetBkMode(canvas, TRANSPARENT);
        DrawTextA(canvas, text.c_str(), -1, &all, DT_NOPREFIX | DT_SINGLELINE | DT_NOCLIP);
        int ink = 0;
        for (int x = width - 1; x >= 0 && ink == 0; --x)
            for (int y = 0; y < extent.bottom; ++y)
                if (GetPixel(canvas, x, y) != RGB(255, 255, 255)) {
                    ink = x + 1;
                    break;
                }
        SelectObject(canvas, previousFont);
        SelectObject(canvas, previousBitmap);
        DeleteObject(bitmap);
        DeleteDC(canvas);
        return ink;
    }

    TLabel& m_label;
    POINT m_place{0, 0};
    std::optional<TFont> m_designFont;
    HFONT m_font = nullptr;
    TColor m_color = clWindowText;
    bool m_hand = false;
};

} // namespace

std::string WindowText(HWND window) {
    std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(
        static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

TWin32Control::TWin32Control(TForm& form, HWND window) : Form(form), Window(window) {
    SetPropA(Window, kControlProperty, this);
    auto* native = static_cast<TWin32Form*>(&form.Native());
    SendMessageA(Window, WM_SETFONT, reinterpret_cast<WPARAM>(native->Font()), FALSE);
}

void TWin32Control::Rescale() {
    SendMessageA(Window, WM_SETFONT, reinterpret_cast<WPARAM>(NativeForm().Font()), TRUE);
}

TWin32Control::~TWin32Control() {
    RemovePropA(Window, kControlProperty);
    DestroyWindow(Window);
}

TWin32Control* TWin32Control::Of(HWND window) {
    return window ? static_cast<TWin32Control*>(GetPropA(window, kControlProperty)) : nullptr;
}

std::unique_ptr<TNativeButton> MakeNativeButton(TButton& button, TForm& form) {
    return std::make_unique<TWin32Button>(button, form);
}

std::unique_ptr<TNativeEdit> MakeNativeEdit(TEdit&, TForm& form) {
    return std::make_unique<TWin32Edit>(form);
}

std::unique_ptr<TNativeLabel> MakeNativeLabel(TLabel& label, TForm& form) {
    return std::make_unique<TWin32Label>(label, form);
}
