// The Win32 face of the test driver: the messages that the system sends for
// the mouse, the keys and the session's end, posted to the real controls and
// handled by the program's own loop, under Wine's null display driver.

#include "DesktopDriver.h"
#include "DriverFace.h"
#include "vcl/Application.h"
#include "vcl/win32/Win32Native.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cstring>
#include <map>

namespace desktop_testing {

namespace {

HWND windowOf(const TForm& form) {
    return static_cast<HWND>(form.Handle());
}

HWND windowOf(const TControl& control) {
    return static_cast<HWND>(control.Handle());
}

std::string textOf(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string classOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// What the control shows, which the system made from the program's bytes
// with its code page.
std::string utf8(const wchar_t* shown) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, shown, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, shown, -1, text.data(), size, nullptr, nullptr);
    text.resize(text.empty() ? 0 : text.size() - 1);
    return text;
}

void postKey(HWND window, UINT virtualKey, char character) {
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC)) << 16;
    PostMessageA(window, WM_KEYDOWN, virtualKey, 1 | scan);
    if (character)
        PostMessageA(window, WM_CHAR, static_cast<unsigned char>(character), 1 | scan);
    PostMessageA(window, WM_KEYUP, virtualKey, 1 | scan | (1u << 30) | (1u << 31));
}

void postClick(HWND window, POINT point) {
    const LPARAM place = MAKELPARAM(point.x, point.y);
    PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, place);
    PostMessageA(window, WM_LBUTTONUP, 0, place);
}

// The message box: the only window of the dialog class that the thread shows.
HWND openMessageBox() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM result) -> BOOL {
            if (classOf(window) == "#32770" && IsWindowVisible(window)) {
                *reinterpret_cast<HWND*>(result) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

enum class TFormsCounted { All, VisibleOnly };

int countForms(TFormsCounted which) {
    std::pair<int, bool> count{0, which == TFormsCounted::VisibleOnly};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM result) -> BOOL {
            auto* counted = reinterpret_cast<std::pair<int, bool>*>(result);
            if (TWin32Form::Of(window) && (!counted->second || IsWindowVisible(window)))
                ++counted->first;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count.first;
}

std::map<UINT_PTR, std::function<bool()>>& repeated() {
    static std::map<UINT_PTR, std::function<bool()>> actions;
    return actions;
}

void CALLBACK onTimer(HWND, UINT, UINT_PTR timer, DWORD) {
    auto found = repeated().find(timer);
    if (found == repeated().end())
        return;
    // stopped while the action runs: it may open a modal loop of its own
    KillTimer(nullptr, timer);
    std::function<bool()> action = std::move(found->second);
    repeated().erase(found);
    if (action())
        Repeat(std::chrono::milliseconds(10), std::move(action));
}

} // namespace

void PrepareHeadless() {
    // a fault ends a test program rather than waiting in a dialog
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

void Repeat(std::chrono::milliseconds period, std::function<bool()> action) {
    const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(period.count()), onTimer);
    repeated()[timer] = std::move(action);
}

void WhenMessageBox(std::function<void(const TBoxInfo&)> action) {
    WhenReady([action = std::move(action)] {
        HWND box = openMessageBox();
        if (!box)
            return false;
        TBoxInfo info{textOf(box), textOf(GetDlgItem(box, 0xFFFF)), false, false, {}};
        // the icon's control has another number under Wine than on Windows
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (!IsWindowVisible(child))
                continue;
            const auto style = GetWindowLongPtrA(child, GWL_STYLE);
            if (classOf(child) == "Static" && (style & SS_TYPEMASK) == SS_ICON) {
                const auto icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
                info.ErrorIcon |= icon == LoadIcon(nullptr, IDI_HAND);
                info.InformationIcon |= icon == LoadIcon(nullptr, IDI_ASTERISK);
            }
            if (classOf(child) == "Button")
                info.Buttons.push_back(textOf(child));
        }
        action(info);
        if (IsWindow(box) && IsWindowVisible(box))
            SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        return true;
    });
}

void ShowActive(TForm& form) {
    form.Show();
    EXPECT_TRUE(WaitUntil([&form] { return GetActiveWindow() == windowOf(form); }));
}

void PressKey(TControl& control, TKey key) {
    switch (key) {
    case TKey::Tab:
        postKey(windowOf(control), VK_TAB, '\t');
        break;
    case TKey::Return:
        postKey(windowOf(control), VK_RETURN, '\r');
        break;
    case TKey::Escape:
        postKey(windowOf(control), VK_ESCAPE, '\x1B');
        break;
    case TKey::Space:
        postKey(windowOf(control), VK_SPACE, ' ');
        break;
    }
    Pump();
}

void ClickRow(TListView& list, int index) {
    RECT row{};
    row.left = LVIR_BOUNDS;
    SendMessageA(windowOf(list), LVM_GETITEMRECT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&row));
    postClick(windowOf(list), {(row.left + row.right) / 2, (row.top + row.bottom) / 2});
    Pump();
}

void ClickLabel(TLabel& label) {
    postClick(windowOf(label), {2, 2});
    Pump();
}

// Ctrl+V reaches an edit control as the character 0x16.
void Paste(TEdit& edit, const std::string& text, int caret) {
    HWND window = windowOf(edit);
    ASSERT_TRUE(OpenClipboard(window));
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    SetClipboardData(CF_TEXT, memory);
    CloseClipboard();
    SetFocus(window);
    const int place = caret < 0 ? GetWindowTextLengthA(window) : caret;
    SendMessageA(window, EM_SETSEL, static_cast<WPARAM>(place), place);
    PostMessageA(window, WM_CHAR, 0x16, 1);
    Pump();
}

void PasteWithoutText(TEdit& edit, TClipboard content) {
    HWND window = windowOf(edit);
    ASSERT_TRUE(OpenClipboard(window));
    EmptyClipboard();
    if (content == TClipboard::Image) {
        HDC screen = GetDC(nullptr);
        SetClipboardData(CF_BITMAP, CreateCompatibleBitmap(screen, 8, 8));
        ReleaseDC(nullptr, screen);
    }
    CloseClipboard();
    SetFocus(window);
    SendMessageA(window, EM_SETSEL, 0, -1);
    PostMessageA(window, WM_CHAR, 0x16, 1);
    Pump();
}

void CloseBox(TForm& form) {
    SendMessageA(windowOf(form), WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump();
}

void Maximize(TForm& form) {
    ShowWindow(windowOf(form), SW_MAXIMIZE);
    Pump();
}

// What the system sends every top-level window when the user logs off: the
// query first, then the end.
void EndSession() {
    std::vector<HWND> windows;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    for (HWND window : windows)
        EXPECT_TRUE(SendMessageA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
    for (HWND window : windows)
        if (IsWindow(window))
            SendMessageA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
}

int CurrentRow(const TListView& list) {
    return static_cast<int>(SendMessageA(windowOf(list), LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                         MAKELPARAM(LVNI_FOCUSED, 0)));
}

std::vector<std::string> ShownRow(const TListView& list, int index) {
    const int columns = Header_GetItemCount(ListView_GetHeader(windowOf(list)));
    std::vector<std::string> cells;
    for (int column = 0; column < columns; ++column) {
        wchar_t text[1024] = {};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = static_cast<int>(std::size(text));
        SendMessageW(windowOf(list), LVM_GETITEMTEXTW, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&item));
        cells.push_back(utf8(text));
    }
    return cells;
}

std::string ShownText(const TEdit& edit) {
    wchar_t text[1024] = {};
    GetWindowTextW(windowOf(edit), text, static_cast<int>(std::size(text)));
    return utf8(text);
}

int ShownImage(const TListView& list, int index) {
    LVITEMA item{};
    item.mask = LVIF_IMAGE;
    item.iItem = index;
    SendMessageA(windowOf(list), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    auto images = reinterpret_cast<HIMAGELIST>(
        SendMessageA(windowOf(list), LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    if (!images || item.iImage < 0 || item.iImage >= ImageList_GetImageCount(images))
        return -1;
    return item.iImage;
}

std::vector<TColumnInfo> Columns(const TListView& list) {
    std::vector<TColumnInfo> columns;
    const int count = Header_GetItemCount(ListView_GetHeader(windowOf(list)));
    for (int i = 0; i < count; ++i) {
        char text[256] = {};
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = text;
        column.cchTextMax = sizeof text;
        SendMessageA(windowOf(list), LVM_GETCOLUMNA, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&column));
        columns.push_back({text, column.cx});
    }
    return columns;
}

bool HeadersAreButtons(const TListView& list) {
    return (GetWindowLongPtrA(ListView_GetHeader(windowOf(list)), GWL_STYLE) & HDS_BUTTONS) != 0;
}

TFrame FrameOf(const TForm& form) {
    const LONG_PTR style = GetWindowLongPtrA(windowOf(form), GWL_STYLE);
    return {(style & WS_THICKFRAME) != 0, (style & WS_MINIMIZEBOX) != 0,
            (style & WS_MAXIMIZEBOX) != 0, (style & WS_SYSMENU) != 0};
}

int OpenForms() {
    return countForms(TFormsCounted::All);
}

int VisibleForms() {
    return countForms(TFormsCounted::VisibleOnly);
}

TUsedFont UsedFont(const TControl& control) {
    HWND window = windowOf(control);
    auto font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    HDC dc = GetDC(window);
    HGDIOBJ previous = SelectObject(dc, font);
    char face[LF_FACESIZE] = {};
    GetTextFaceA(dc, sizeof face, face);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    // The character height as the font asks it of the face: Windows keeps it
    // exactly, while Wine's metrics of a face found through fontconfig can be
    // a pixel off it.
    LOGFONTA asked{};
    GetObjectA(font, sizeof asked, &asked);
    const int height = asked.lfHeight < 0
                           ? -asked.lfHeight
                           : static_cast<int>(metrics.tmHeight - metrics.tmInternalLeading);
    TUsedFont used{face, height, metrics.tmUnderlined != 0, GetSysColor(COLOR_WINDOWTEXT)};
    // a static control takes its colour from its form as it paints
    if (classOf(window) == "Static") {
        SendMessageA(GetParent(window), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(window));
        used.Color = GetTextColor(dc);
    }
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
    return used;
}

bool ShowsHandCursor(const TControl& control) {
    HWND window = windowOf(control);
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    SendMessageA(GetParent(window), WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor() == LoadCursor(nullptr, IDC_HAND);
}

// As the image list draws it: onto black and onto white, so that a pixel that
// shows the background is a transparent one. (The list's own bitmaps are
// held by its own device contexts and cannot be read directly.)
TPixel ImagePixel(const TImageList& images, int index, int x, int y) {
    const auto drawnOn = [&](int stockBrush) {
        HDC dc = CreateCompatibleDC(nullptr);
        BITMAPINFO format{};
        format.bmiHeader = {sizeof(BITMAPINFOHEADER),
                            images.Width(),
                            -images.Height(),
                            1,
                            32,
                            BI_RGB,
                            0,
                            0,
                            0,
                            0,
                            0};
        void* bits = nullptr;
        HBITMAP target = CreateDIBSection(dc, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ previous = SelectObject(dc, target);
        RECT all{0, 0, images.Width(), images.Height()};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(stockBrush)));
        ImageList_Draw(ImageListOf(images), index, dc, 0, 0, ILD_NORMAL);
        const COLORREF color = GetPixel(dc, x, y);
        SelectObject(dc, previous);
        DeleteObject(target);
        DeleteDC(dc);
        return color;
    };
    const COLORREF onBlack = drawnOn(BLACK_BRUSH);
    const COLORREF onWhite = drawnOn(WHITE_BRUSH);
    return {GetRValue(onBlack), GetGValue(onBlack), GetBValue(onBlack),
            static_cast<uint8_t>(onBlack == onWhite ? 0xFF : 0)};
}

// The sizes in the icon's group resource, as the shell reads them.
std::vector<std::pair<int, int>> ProgramIconSizes() {
    std::vector<std::pair<int, int>> sizes;
    HRSRC found = FindResourceA(nullptr, "KESTRANA", MAKEINTRESOURCEA(14)); // RT_GROUP_ICON
    if (!found)
        return sizes;
    const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
    const WORD count = *reinterpret_cast<const WORD*>(group + 4);
    for (WORD i = 0; i < count; ++i) {
        const BYTE* entry = group + 6 + 14 * i;
        sizes.emplace_back(entry[0] ? entry[0] : 256, entry[1] ? entry[1] : 256);
    }
    return sizes;
}

} // namespace desktop_testing
