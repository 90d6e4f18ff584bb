#pragma once
// Drives the real controls of the desktop layer the way a user does (mouse
// clicks, keys, the clipboard, the close box) and reads back what they show,
// so that the window tests are written once and run on both faces: Qt's
// offscreen platform on Linux, Win32 under Wine's null display on Windows.
// Main thread only.

#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/ImageList.h"
#include "vcl/ListView.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace desktop_testing {

using namespace std::chrono_literals;

// The test program's application object, made by its main before any test
// runs and given here (UseApplication): every window of a test is made for it.
TApplication& Application();
void UseApplication(TApplication& application);

// Records what the error display (and a box that informs) would show, for
// as long as it lives.
class ErrorRecorder {
  public:
    ErrorRecorder();
    ~ErrorRecorder();
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;

    std::vector<std::string> Texts() const;
    const std::vector<std::pair<std::string, std::string>>& Shown() const { return m_shown; }
    // Each box's icon, in the order of Shown.
    const std::vector<TBoxIcon>& Icons() const { return m_icons; }

    // Called with each box as it would be shown.
    std::function<void()> OnShow;

  private:
    std::vector<std::pair<std::string, std::string>> m_shown; // caption, text
    std::vector<TBoxIcon> m_icons;
};

// Stands in for the desktop's web address opener while it lives.
class WebAddressRecorder {
  public:
    WebAddressRecorder();
    ~WebAddressRecorder();
    WebAddressRecorder(const WebAddressRecorder&) = delete;
    WebAddressRecorder& operator=(const WebAddressRecorder&) = delete;

    std::vector<std::string> Opened;
};

// Handles what waits in the message queue.
void Pump();

// Handles messages until the condition holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Calls tryAction from inside the message loop (also a modal one) every few
// milliseconds until it returns true. After 10 s the test fails and every
// modal form and box is dismissed, so that a test never hangs.
void WhenReady(std::function<bool()> tryAction);

// Runs the action on the modal form of type Window once it is shown.
template <class Window> void WhenModal(std::function<void(Window&)> action) {
    WhenReady([action = std::move(action)] {
        TWindow* modal = Application().ActiveModal();
        auto* window = dynamic_cast<Window*>(modal);
        if (!window || !window->Visible() || window->ModalResult() != mrNone)
            return false;
        action(*window);
        return true;
    });
}

// The system's message box as the user sees it.
struct TBoxInfo {
    std::string Caption;
    std::string Text;
    bool ErrorIcon = false;
    bool InformationIcon = false;
    std::vector<std::string> Buttons;
};

// Runs the action on the real message box once it is up, then presses its
// OK button unless the action has dismissed it.
void WhenMessageBox(std::function<void(const TBoxInfo&)> action);

// Shows the form and waits until it is the active window.
void ShowActive(TForm& form);

// The user's gestures.
enum class TKey { Tab, Return, Escape, Space };
void PressKey(TControl& control, TKey key);
void ClickRow(TListView& list, int index); // a left click in the middle of the row
void ClickLabel(TLabel& label);
// Puts the text on the clipboard and pastes it into the field with Ctrl+V,
// the caret at the given place (-1: after the text).
void Paste(TEdit& edit, const std::string& text, int caret = -1);
// Puts what is not text on the clipboard (or empties it), selects the
// field's whole text as the Tab key does, and presses Ctrl+V.
enum class TClipboard { Empty, Image };
void PasteWithoutText(TEdit& edit, TClipboard content);
void CloseBox(TForm& form); // the close box of the window's frame
void Maximize(TForm& form); // the maximise button of the frame
void EndSession();          // the desktop session ends

// What the real controls show, as the user reads it, in UTF-8: on Linux the
// program's bytes as UTF-8 (or a byte to a character where they are not),
// on Windows the bytes in the system's code page.
int CurrentRow(const TListView& list); // the row with the focus mark, or -1
std::vector<std::string> ShownRow(const TListView& list, int index);
std::string ShownText(const TEdit& edit);
int ShownImage(const TListView& list, int index); // the image index shown, or -1
struct TColumnInfo {
    std::string Caption;
    int Width;
};
std::vector<TColumnInfo> Columns(const TListView& list);
bool HeadersAreButtons(const TListView& list);

struct TFrame {
    bool Sizeable;
    bool MinimizeBox;
    bool MaximizeBox;
    bool CloseBox;
};
TFrame FrameOf(const TForm& form);
int OpenForms();    // forms whose windows exist
int VisibleForms(); // forms whose windows are shown

struct TUsedFont {
    std::string Face; // the face really drawn with
    int PixelHeight;  // the character height, without the leading
    bool Underline;
    TColor Color;
};
TUsedFont UsedFont(const TControl& control);
bool ShowsHandCursor(const TControl& control);

struct TPixel {
    uint8_t Red, Green, Blue, Alpha;
    bool operator==(const TPixel&) const = default;
};
TPixel ImagePixel(const TImageList& images, int index, int x, int y);
// The program icon's sizes, as width x height.
std::vector<std::pair<int, int>> ProgramIconSizes();

} // namespace desktop_testing
