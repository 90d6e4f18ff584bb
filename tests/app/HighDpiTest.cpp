// The windows on a screen of another scale than the design's: every size and
// place of the design (given at 96 dots per inch) times the window's scale,
// read from the real windows, with nothing clipped. The program runs with
// kestrana.exe's manifest, in a Wine prefix whose screen is at 144 dots per
// inch (WineHighDpiTest.sh), and is also told of a change of scale as the
// system tells a window that moves to a monitor of another scale.

#include "AppFixture.h"
#include "DesktopDriver.h"
#include "app/Form_Edit.h"
#include "app/Main.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <cmath>
#include <vector>

namespace {

using namespace app_testing;
using namespace desktop_testing;

HWND windowOf(const TForm& form) {
    return static_cast<HWND>(form.Handle());
}

HWND windowOf(const TControl& control) {
    return static_cast<HWND>(control.Handle());
}

// The control's rectangle on its form's client area.
RECT placeOn(const TForm& form, const TControl& control) {
    RECT place;
    GetWindowRect(windowOf(control), &place);
    MapWindowPoints(HWND_DESKTOP, windowOf(form), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// The height of a line in the control's font, as the system renders it
// (a bitmap face comes in a few sizes only).
int lineHeight(const TControl& control) {
    HWND window = windowOf(control);
    HDC dc = GetDC(window);
    HGDIOBJ previous =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
    return metrics.tmHeight;
}

int screenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// A length of the design at the given scale, exactly.
double scaled(int length, int dpi) {
    return length * dpi / 96.0;
}

// The design's place of a control on the client area, margin included.
struct TDesignPlace {
    const TControl* control;
    int left, top, width, height;
    const char* what;
};

// The client area and each control's rectangle are the design's times the
// scale, within a pixel, and every control lies wholly inside the client area.
void expectScaled(const TForm& form, int clientWidth, int clientHeight,
                  const std::vector<TDesignPlace>& places, int dpi) {
    RECT client;
    GetClientRect(windowOf(form), &client);
    EXPECT_NEAR(client.right, scaled(clientWidth, dpi), 1.0) << "client width";
    EXPECT_NEAR(client.bottom, scaled(clientHeight, dpi), 1.0) << "client height";
    for (const TDesignPlace& p : places) {
        SCOPED_TRACE(p.what);
        const RECT place = placeOn(form, *p.control);
        EXPECT_NEAR(place.left, scaled(p.left, dpi), 1.0);
        EXPECT_NEAR(place.top, scaled(p.top, dpi), 1.0);
        EXPECT_NEAR(place.right - place.left, scaled(p.width, dpi), 1.0);
        EXPECT_NEAR(place.bottom - place.top, scaled(p.height, dpi), 1.0);
        EXPECT_LE(place.right, client.right);
        EXPECT_LE(place.bottom, client.bottom);
    }
}

// The main window's design: 545 x 265 inside a margin of 7.
void expectMainWindowScaled(const TMainForm& window, int dpi) {
    const int m = TMainForm::kBorderWidth;
    expectScaled(window, 559, 279,
                 {{window.MapList, m, m, 545, 225, "MapList"},
                  {window.Button4, m + 176, m + 240, 65, 25, "Start"},
                  {window.Button5, m + 248, m + 240, 65, 25, "Stop"},
                  {window.Button2, m + 320, m + 240, 65, 25, "Add"},
                  {window.Button3, m + 392, m + 240, 65, 25, "Edit"},
                  {window.Button1, m + 464, m + 240, 65, 25, "Remove"}},
                 dpi);
    HWND list = windowOf(*window.MapList);
    const int widths[] = {150, 100, 100, 100, 50};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(SendMessageA(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0),
                    scaled(widths[i], dpi), 1.0)
            << "column " << i;

    // the link: at its place, in its font at the scale, and clear of the buttons
    const TUsedFont font = UsedFont(*window.Label2);
    EXPECT_NEAR(font.PixelHeight, scaled(12, dpi), 0.5);
    const RECT link = placeOn(window, *window.Label2);
    EXPECT_NEAR(link.left, scaled(m + 8, dpi), 1.0);
    EXPECT_NEAR(link.top, scaled(m + 242, dpi), 1.0);
    EXPECT_GE(link.bottom - link.top, lineHeight(*window.Label2));
    EXPECT_LT(link.right, placeOn(window, *window.Button4).left)
        << "the link runs into the buttons";
}

// The editor's design: 185 x 193 inside a margin of 5.
void expectEditorScaled(const TEditForm& dialog, int dpi) {
    const int m = TEditForm::kBorderWidth;
    std::vector<TDesignPlace> places = {
        {dialog.NameEdit, m, m + 16, 185, 21, "NameEdit"},
        {dialog.DefaultPortEdit, m, m + 56, 185, 21, "DefaultPortEdit"},
        {dialog.MappedHostEdit, m, m + 96, 185, 21, "MappedHostEdit"},
        {dialog.MappedPortEdit, m, m + 136, 185, 21, "MappedPortEdit"},
        {dialog.Btn_OK, m + 64, m + 168, 57, 25, "OK"},
        {dialog.Btn_Cancel, m + 128, m + 168, 57, 25, "Cancel"}};
    expectScaled(dialog, 195, 203, places, dpi);
    // each label at its place, as high as its font's line, and above its field
    const struct {
        const TLabel* label;
        const TEdit* field;
        int top;
    } labels[] = {{dialog.Label1, dialog.NameEdit, 0},
                  {dialog.Label2, dialog.DefaultPortEdit, 40},
                  {dialog.Label3, dialog.MappedHostEdit, 80},
                  {dialog.Label4, dialog.MappedPortEdit, 120}};
    for (const auto& l : labels) {
        SCOPED_TRACE(l.label->Caption());
        RECT text = placeOn(dialog, *l.label);
        EXPECT_NEAR(text.left, scaled(m, dpi), 1.0);
        EXPECT_NEAR(text.top, scaled(m + l.top, dpi), 1.0);
        EXPECT_GE(text.bottom - text.top, lineHeight(*l.label));
        EXPECT_LE(text.bottom, placeOn(dialog, *l.field).top);
    }
}

// Tells the window of a new scale the way the system does: it asks the size
// that the window wants at the new scale, then announces the change with
// that size at the window's place as the suggestion.
void changeScale(TForm& form, int dpi) {
    HWND window = windowOf(form);
    RECT place;
    GetWindowRect(window, &place);
    SIZE size{(place.right - place.left) * dpi / 96, (place.bottom - place.top) * dpi / 96};
    SendMessageA(window, WM_GETDPISCALEDSIZE, static_cast<WPARAM>(dpi),
                 reinterpret_cast<LPARAM>(&size));
    RECT suggested{place.left, place.top, place.left + size.cx, place.top + size.cy};
    SendMessageA(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    Pump();
}

using HighDpi = WindowTest;

TEST_F(HighDpi, WindowsAreTheDesignTimesTheScreensScale) {
    ASSERT_EQ(screenDpi(), 144) << "the test's screen is not at 144 dots per inch";
    TMainForm& window = Open("");
    ShowActive(window);
    expectMainWindowScaled(window, 144);

    bool seen = false;
    WhenModal<TEditForm>([&seen](TEditForm& dialog) {
        seen = true;
        expectEditorScaled(dialog, 144);
        dialog.Btn_Cancel->Click();
    });
    window.Button2->Click();
    EXPECT_TRUE(seen);
}

TEST_F(HighDpi, AChangeOfScaleScalesEveryWindowAgain) {
    TMainForm& window = Open("");
    ShowActive(window);
    for (int dpi : {120, 96, screenDpi()}) {
        SCOPED_TRACE(dpi);
        changeScale(window, dpi);
        expectMainWindowScaled(window, dpi);
    }

    bool seen = false;
    WhenModal<TEditForm>([&seen](TEditForm& dialog) {
        seen = true;
        for (int dpi : {120, 192}) {
            SCOPED_TRACE(dpi);
            changeScale(dialog, dpi);
            expectEditorScaled(dialog, dpi);
        }
        dialog.Btn_Cancel->Click();
    });
    window.Button2->Click();
    EXPECT_TRUE(seen);
}

} // namespace
