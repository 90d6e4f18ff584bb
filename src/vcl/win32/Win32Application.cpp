// The Win32 face of the application object: the thread's message loop with
// the dialog manager's keyboard handling, the system's message box, the
// program's icon and the shell's opening of a web address.

#include "rtl/Exception.h"
#include "vcl/Application.h"
#include "vcl/Forms.h"
#include "vcl/win32/Win32Native.h"

#include <commctrl.h>
#include <shellapi.h>

namespace {

class TWin32Application : public TNativeApplication {
  public:
    TWin32Application() {
        INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&classes);
    }

    void SetIcon(const std::string& imageName) override {
        const auto load = [&imageName](int size) {
            return static_cast<HICON>(LoadImageA(ProgramInstance(), imageName.c_str(), IMAGE_ICON,
                                                 size, size, LR_DEFAULTCOLOR | LR_SHARED));
        };
        HICON large = load(GetSystemMetrics(SM_CXICON));
        if (!large)
            throw rtl::Exception("No image named " + imageName);
        HICON small = load(GetSystemMetrics(SM_CXSMICON));
        g_largeIcon = large;
        g_smallIcon = small;
        // the forms made from now on take them when they are made
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND window, LPARAM) -> BOOL {
                if (TWin32Form::Of(window)) {
                    SendMessageA(window, WM_SETICON, ICON_BIG,
                                 reinterpret_cast<LPARAM>(g_largeIcon));
                    SendMessageA(window, WM_SETICON, ICON_SMALL,
                                 reinterpret_cast<LPARAM>(g_smallIcon));
                }
                return TRUE;
            },
            0);
    }

    int RunLoop() override {
        m_running = true;
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0)
            dispatch(message);
        m_running = false;
        return static_cast<int>(message.wParam);
    }

    void QuitLoop() override {
        if (m_running)
            PostQuitMessage(0);
    }

    void ProcessMessages() override {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam)); // for the loop that waits for it
                return;
            }
            dispatch(message);
        }
    }

    bool HandleMessage() override {
        MSG message;
        if (GetMessageA(&message, nullptr, 0, 0) <= 0) {
            PostQuitMessage(static_cast<int>(message.wParam)); // for the loop that waits for it
            return false;
        }
        dispatch(message);
        return true;
    }

    // Owned by no window but modal to the whole program: every window of
    // the thread is disabled until it is dismissed, and the window that was
    // active comes back afterwards.
    void ShowMessageBox(const std::string& caption, const std::string& text,
                        TBoxIcon icon) override {
        HWND active = GetActiveWindow();
        const UINT iconStyle = icon == TBoxIcon::Information ? MB_ICONINFORMATION : MB_ICONERROR;
        MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | iconStyle | MB_TASKMODAL);
        if (active && IsWindow(active))
            SetActiveWindow(active);
    }

    // The boxes are the thread's only windows of the dialog class.
    void DismissMessageBox() override {
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND window, LPARAM) -> BOOL {
                char className[16] = {};
                GetClassNameA(window, className, sizeof className);
                if (std::string(className) == "#32770" && IsWindowVisible(window))
                    SendMessageA(window, WM_COMMAND, IDOK, 0);
                return TRUE;
            },
            0);
    }

    static HICON g_largeIcon;
    static HICON g_smallIcon;

  private:
    static void dispatch(MSG& message) {
        if (TranslateFormMessage(message))
            return;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }

    bool m_running = false;
};

HICON TWin32Application::g_largeIcon = nullptr;
HICON TWin32Application::g_smallIcon = nullptr;

} // namespace

std::unique_ptr<TNativeApplication> MakeNativeApplication(TApplication&, int&, char**,
                                                          const std::string&) {
    // every Windows session has a desktop to show windows on
    return std::make_unique<TWin32Application>();
}

HICON ProgramIcon(bool small) {
    return small ? TWin32Application::g_smallIcon : TWin32Application::g_largeIcon;
}

HINSTANCE ProgramInstance() {
    return GetModuleHandleA(nullptr);
}

// One character is one byte of the system's single-byte code page.
std::string NativeLowerAfterFirst(const std::string& text) {
    std::string lower = text;
    if (lower.size() > 1)
        CharLowerBuffA(lower.data() + 1, static_cast<DWORD>(lower.size() - 1));
    return lower;
}

// A console joined (GetConsoleCP fails without one) or a standard error
// that its starter handed over, a file or a pipe.
bool StandardErrorIsSeen() {
    if (GetConsoleCP() != 0)
        return true;
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    return error != nullptr && error != INVALID_HANDLE_VALUE &&
           GetFileType(error) != FILE_TYPE_UNKNOWN;
}

// The shell's result is not examined.
void NativeOpenWebAddress(const std::string& address) {
    ShellExecuteA(GetDesktopWindow(), "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
