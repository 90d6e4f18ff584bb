// The Win32 face of a form: a top-level window of the program's own class
// whose client area holds the controls inset by the form's margin. It keeps
// the size of its contents whatever the user does, is centred on the desktop
// when first shown, and hands its controls' notifications to them. Every
// size of the design is at 96 dots per inch and is scaled to the window's:
// the one it is made at, and each that the system gives it later as it
// moves to a monitor of another scale (the program's manifest declares it
// aware of each monitor's).

#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/win32/Win32Native.h"

#include <stdexcept>

namespace {

constexpr const char* kFormClass = "TKestranaForm";
constexpr const char* kFormProperty = "Kestrana.Form";
constexpr DWORD kSingleStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kSizeableStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// A function of user32 that older systems lack, or nullptr.
template <class Function> Function* userFunction(const char* name) {
    return reinterpret_cast<Function*>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), name)));
}

void registerFormClass(WNDPROC procedure) {
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSEXA formClass{};
    formClass.cbSize = sizeof formClass;
    formClass.style = CS_DBLCLKS;
    formClass.lpfnWndProc = procedure;
    formClass.hInstance = ProgramInstance();
    formClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    formClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    formClass.lpszClassName = kFormClass;
    RegisterClassExA(&formClass);
    registered = true;
}

} // namespace

TWin32Form::TWin32Form(TForm& form) : Form(form) {
    registerFormClass(&TWin32Form::windowProc);
    HWND owner = form.Owner() ? static_cast<HWND>(form.Owner()->Handle()) : nullptr;
    Window = CreateWindowExA(0, kFormClass, "", kSingleStyle, CW_USEDEFAULT, CW_USEDEFAULT, 100,
                             100, owner, nullptr, ProgramInstance(), this);
    if (!Window)
        throw std::runtime_error("Cannot create a window");
    m_dpi = WindowDpi(Window);
    for (bool small : {false, true})
        if (HICON icon = ProgramIcon(small))
            SendMessageA(Window, WM_SETICON, small ? ICON_SMALL : ICON_BIG,
                         reinterpret_cast<LPARAM>(icon));
}

TWin32Form::~TWin32Form() {
    RemovePropA(Window, kFormProperty);
    DestroyWindow(Window);
    if (m_font)
        DeleteObject(m_font);
}

TWin32Form* TWin32Form::Of(HWND window) {
    return static_cast<TWin32Form*>(GetPropA(window, kFormProperty));
}

void TWin32Form::SetCaption(const std::string& caption) {
    SetWindowTextA(Window, caption.c_str());
}

std::string TWin32Form::Caption() const {
    return WindowText(Window);
}

void TWin32Form::SetBorderStyle(TBorderStyle style) {
    SetWindowLongPtrA(Window, GWL_STYLE,
                      style == TBorderStyle::bsSingle ? kSingleStyle : kSizeableStyle);
    applySize();
}

void TWin32Form::SetClientSize(int width, int height, int borderWidth) {
    m_clientWidth = width + 2 * borderWidth;
    m_clientHeight = height + 2 * borderWidth;
    applySize();
}

// The frame around the client area follows from the window's style, and its
// thickness from the dots per inch where the system can tell it for any
// (Windows 10 1607 and later).
SIZE TWin32Form::outerSize(int dpi) const {
    RECT outer{0, 0, MulDiv(m_clientWidth, dpi, kDesignDpi),
               MulDiv(m_clientHeight, dpi, kDesignDpi)};
    const auto style = static_cast<DWORD>(GetWindowLongPtrA(Window, GWL_STYLE));
    const auto extendedStyle = static_cast<DWORD>(GetWindowLongPtrA(Window, GWL_EXSTYLE));
    using AdjustForDpi = BOOL WINAPI(RECT*, DWORD, BOOL, DWORD, UINT);
    static AdjustForDpi* const adjustForDpi =
        userFunction<AdjustForDpi>("AdjustWindowRectExForDpi");
    if (adjustForDpi)
        adjustForDpi(&outer, style, FALSE, extendedStyle, static_cast<UINT>(dpi));
    else
        AdjustWindowRectEx(&outer, style, FALSE, extendedStyle);
    return {outer.right - outer.left, outer.bottom - outer.top};
}

void TWin32Form::applySize() {
    m_outer = outerSize(m_dpi);
    SetWindowPos(Window, nullptr, 0, 0, m_outer.cx, m_outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    fitClient();
}

// The frame that the system draws is its own to size: where it is not what
// the calculation said (a system whose frames keep the scale they started
// at), the window grows or shrinks by the difference, so that the client
// area is the design's at the form's scale.
void TWin32Form::fitClient() {
    RECT client;
    if (IsIconic(Window) || !GetClientRect(Window, &client))
        return;
    const int wider = Scale(m_clientWidth) - client.right;
    const int higher = Scale(m_clientHeight) - client.bottom;
    if (wider == 0 && higher == 0)
        return;
    m_outer.cx += wider;
    m_outer.cy += higher;
    SetWindowPos(Window, nullptr, 0, 0, m_outer.cx, m_outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32Form::SetFont(const TFont& font) {
    if (m_font)
        DeleteObject(m_font);
    m_designFont = font;
    m_font = MakeFont(font, m_dpi);
}

// The font, every control's place and the frame at the new scale; the
// window's own place is the caller's.
void TWin32Form::rescale(int dpi) {
    m_dpi = dpi;
    HFONT previous = m_font;
    m_font = MakeFont(m_designFont, m_dpi);
    for (HWND child = GetWindow(Window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (TWin32Control* control = TWin32Control::Of(child))
            control->Rescale();
    if (previous)
        DeleteObject(previous);
    m_outer = outerSize(m_dpi);
}

// The dialog manager walks the controls that stop the Tab key in the order
// of their windows.
void TWin32Form::SetTabOrder(const std::vector<TControl*>& controls) {
    HWND previous = HWND_TOP;
    for (TControl* control : controls) {
        HWND window = static_cast<HWND>(control->Handle());
        SetWindowPos(window, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = window;
    }
}

int TWin32Form::ClientWidth() const {
    RECT client;
    GetClientRect(Window, &client);
    return client.right - client.left;
}

int TWin32Form::ClientHeight() const {
    RECT client;
    GetClientRect(Window, &client);
    return client.bottom - client.top;
}

void TWin32Form::Show(TControl* focus) {
    if (!m_shownOnce) {
        m_shownOnce = true;
        // centred on the desktop: every monitor together
        const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
        const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
        const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
        const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        SetWindowPos(Window, nullptr, left + (width - m_outer.cx) / 2,
                     top + (height - m_outer.cy) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (focus)
        m_lastFocus = static_cast<HWND>(focus->Handle());
    ShowWindow(Window, SW_SHOW);
    SetForegroundWindow(Window);
    SetActiveWindow(Window);
    if (focus) {
        ::SetFocus(m_lastFocus);
        if (SendMessageA(m_lastFocus, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
            SendMessageA(m_lastFocus, EM_SETSEL, 0, -1);
    }
}

void TWin32Form::Hide() {
    ShowWindow(Window, SW_HIDE);
}

bool TWin32Form::Visible() const {
    return IsWindowVisible(Window) != FALSE;
}

// Every other window of the program is disabled while the form is modal.
void TWin32Form::BeginModal() {
    m_disabled.clear();
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM self) -> BOOL {
            auto* form = reinterpret_cast<TWin32Form*>(self);
            if (window != form->Window && IsWindowVisible(window) && IsWindowEnabled(window)) {
                EnableWindow(window, FALSE);
                form->m_disabled.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(this));
}

void TWin32Form::EndModal() {
    for (HWND window : m_disabled)
        if (IsWindow(window))
            EnableWindow(window, TRUE);
    m_disabled.clear();
    if (HWND owner = GetWindow(Window, GW_OWNER); owner && IsWindowVisible(owner))
        SetActiveWindow(owner);
}

LRESULT CALLBACK TWin32Form::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form =
            static_cast<TWin32Form*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        form->Window = window; // before CreateWindowEx returns: for the messages of creation
        SetPropA(window, kFormProperty, form);
    }
    TWin32Form* form = Of(window);
    if (!form)
        return DefWindowProcA(window, message, wParam, lParam);
    // nothing may unwind through the system's frames
    try {
        return form->handle(message, wParam, lParam);
    } catch (...) {
        try {
            form->Form.Application().HandleException();
        } catch (...) {
        }
        return 0;
    }
}

LRESULT TWin32Form::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE: // the close box, the system menu, Alt+F4, the taskbar
        Form.Close();
        return 0;
    case WM_GETMINMAXINFO:
        if (m_outer.cx > 0) {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            RECT place;
            GetWindowRect(Window, &place);
            limits->ptMinTrackSize = limits->ptMaxTrackSize =
                limits->ptMaxSize = {m_outer.cx, m_outer.cy};
            limits->ptMaxPosition = {place.left, place.top};
            return 0;
        }
        break;
    case WM_GETDPISCALEDSIZE: // the size that the next WM_DPICHANGED suggests
        if (m_outer.cx > 0) {
            *reinterpret_cast<SIZE*>(lParam) = outerSize(LOWORD(wParam));
            return TRUE;
        }
        break;
    case WM_DPICHANGED: {
        rescale(LOWORD(wParam));
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(Window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        fitClient();
        return 0;
    }
    case WM_COMMAND:
        if (TWin32Control* control = TWin32Control::Of(reinterpret_cast<HWND>(lParam))) {
            control->Command(HIWORD(wParam));
            return 0;
        }
        return 0; // Enter and Escape reach here as IDOK and IDCANCEL: nothing to do
    case WM_CTLCOLORSTATIC:
        if (TWin32Control* control = TWin32Control::Of(reinterpret_cast<HWND>(lParam))) {
            LRESULT brush = 0;
            if (control->ColorStatic(reinterpret_cast<HDC>(wParam), brush))
                return brush;
        }
        break;
    case WM_SETCURSOR:
        if (TWin32Control* control = TWin32Control::Of(reinterpret_cast<HWND>(wParam)))
            if (LOWORD(lParam) == HTCLIENT && control->SetCursorOver())
                return TRUE;
        break;
    case WM_ACTIVATE:
        // the focus goes back where it was when the window was left
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(Window, focus))
                m_lastFocus = focus;
        } else if (m_lastFocus && IsWindow(m_lastFocus) && !HIWORD(wParam)) {
            ::SetFocus(m_lastFocus);
            return 0;
        }
        break;
    }
    return DefWindowProcA(Window, message, wParam, lParam);
}

std::unique_ptr<TNativeForm> MakeNativeForm(TForm& form) {
    return std::make_unique<TWin32Form>(form);
}

HFONT MakeFont(const TFont& font, int dpi) {
    const BYTE charset = font.Charset == TFontCharset::Ansi ? ANSI_CHARSET : DEFAULT_CHARSET;
    return CreateFontA(MulDiv(font.Height, dpi, kDesignDpi), 0, 0, 0, FW_NORMAL, FALSE,
                       font.Style == TFontStyle::Underline ? TRUE : FALSE, FALSE, charset,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, font.Name.c_str());
}

int WindowDpi(HWND window) {
    using DpiForWindow = UINT WINAPI(HWND);
    static DpiForWindow* const dpiForWindow = userFunction<DpiForWindow>("GetDpiForWindow");
    if (dpiForWindow)
        if (const UINT dpi = dpiForWindow(window))
            return static_cast<int>(dpi);
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kDesignDpi;
}

// Keys for the program's forms go through the dialog manager first, which
// owns Tab, Shift+Tab and the arrows between controls and presses a focused
// button with Enter. Enter and Escape elsewhere come to the form as IDOK and
// IDCANCEL, which no control carries, so they do nothing.
bool TranslateFormMessage(MSG& message) {
    if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST || !message.hwnd)
        return false;
    HWND root = GetAncestor(message.hwnd, GA_ROOT);
    if (!root || !TWin32Form::Of(root))
        return false;
    // The dialog manager presses a focused button with Enter only when the
    // focus came to it from the keyboard, which makes it the default one; a
    // button focused by a click or by the program is pressed all the same.
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
        HWND focus = GetFocus();
        const LRESULT code = focus ? SendMessageA(focus, WM_GETDLGCODE, 0, 0) : 0;
        if (focus && IsChild(root, focus) && (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
            SendMessageA(focus, BM_CLICK, 0, 0);
            return true;
        }
    }
    return IsDialogMessageA(root, &message) != FALSE;
}
