#pragma once
// The seam between the desktop layer and a toolkit: what each face (Qt on
// Linux, Win32 on Windows) provides. The desktop layer and its faces include
// this, and so do the window tests' drivers (tests/support/desktop), which
// reach the real controls through the face; the windows and the mapping
// routines above never do. Every call is on the main thread.

#include "vcl/Graphics.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TApplication;
class TButton;
class TControl;
class TEdit;
class TForm;
class TImageList;
class TLabel;
class TListView;
// Defined in Forms.h, which builds on the application object and so is not
// included here: the application's own seam below must not depend on forms.
enum class TBorderStyle;
// Defined in Application.h, whose object owns the face.
enum class TBoxIcon;

class TNativeApplication {
  public:
    virtual ~TNativeApplication() = default;
    virtual void SetIcon(const std::string& imageName) = 0;
    // Runs the loop until QuitLoop; OnEnd of the application is called
    // whenever something else would end it.
    virtual int RunLoop() = 0;
    virtual void QuitLoop() = 0;
    virtual void ProcessMessages() = 0;
    // Waits for at least one message and handles what has come; false when
    // the program's loop has been asked to end instead.
    virtual bool HandleMessage() = 0;
    // The system's box: the given icon, one OK button, every window disabled.
    virtual void ShowMessageBox(const std::string& caption, const std::string& text,
                                TBoxIcon icon) = 0;
    virtual void DismissMessageBox() = 0;
};
// noDisplay: see TApplication's constructor.
std::unique_ptr<TNativeApplication> MakeNativeApplication(TApplication& application, int& argc,
                                                          char** argv,
                                                          const std::string& noDisplay);
// The text with every character after the first in lower case.
std::string NativeLowerAfterFirst(const std::string& text);

class TNativeForm {
  public:
    virtual ~TNativeForm() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual std::string Caption() const = 0;
    virtual void SetBorderStyle(TBorderStyle style) = 0;
    virtual void SetClientSize(int width, int height, int borderWidth) = 0;
    virtual void SetFont(const TFont& font) = 0;
    virtual void SetTabOrder(const std::vector<TControl*>& controls) = 0;
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
    // Centred on the desktop; focus in the given control, if any.
    virtual void Show(TControl* focus) = 0;
    virtual void Hide() = 0;
    virtual bool Visible() const = 0;
    // Every other window of the program disabled while modal.
    virtual void BeginModal() = 0;
    virtual void EndModal() = 0;
    virtual void* Handle() const = 0;
};
std::unique_ptr<TNativeForm> MakeNativeForm(TForm& form);

// A control's native part is made while the control itself is still being
// constructed: it keeps the reference for the events it reports, and takes
// the form from its own argument.
class TNativeControl {
  public:
    virtual ~TNativeControl() = default;
    virtual void SetBounds(int left, int top, int width, int height) = 0;
    virtual TBounds Bounds() const = 0;
    virtual bool Focused() const = 0;
    virtual void SetFocus() = 0;
    virtual void* Handle() const = 0;
};

class TNativeButton : public TNativeControl {
  public:
    virtual void SetCaption(const std::string& caption) = 0;
    virtual std::string Caption() const = 0;
    virtual void Click() = 0;
};
std::unique_ptr<TNativeButton> MakeNativeButton(TButton& button, TForm& form);

class TNativeEdit : public TNativeControl {
  public:
    // Shows the text (one line) and returns it as the control now gives it back.
    virtual std::string SetText(const std::string& text) = 0;
    virtual std::string Text() const = 0;
    virtual std::string SelText() const = 0;
};
std::unique_ptr<TNativeEdit> MakeNativeEdit(TEdit& edit, TForm& form);

class TNativeLabel : public TNativeControl {
  public:
    virtual void SetCaption(const std::string& caption) = 0;
    virtual std::string Caption() const = 0;
    virtual void MoveTo(int left, int top) = 0;
    virtual void SetFont(const TFont& font) = 0;
    virtual void SetCursor(TCursor cursor) = 0;
};
std::unique_ptr<TNativeLabel> MakeNativeLabel(TLabel& label, TForm& form);

class TNativeImageList {
  public:
    virtual ~TNativeImageList() = default;
    virtual void Add(const std::string& imageName) = 0;
    virtual int Count() const = 0;
};
std::unique_ptr<TNativeImageList> MakeNativeImageList(int width, int height);

class TNativeListView : public TNativeControl {
  public:
    virtual void AddColumn(const std::string& caption, int width) = 0;
    virtual void SetSmallImages(TImageList* images) = 0;
    virtual void InsertRow(int index) = 0;
    virtual void DeleteRow(int index) = 0;
    virtual void ClearRows() = 0;
    virtual void SetCell(int row, int column, const std::string& text) = 0;
    virtual void SetRowImage(int row, int imageIndex) = 0;
    virtual int SelectedRow() const = 0; // -1 for none
    // Whether the row is selected or current (has the focus mark).
    virtual bool RowPicked(int row) const = 0;
    // No row selected or current.
    virtual void ClearSelection() = 0;
};
std::unique_ptr<TNativeListView> MakeNativeListView(TListView& list, TForm& form);

class TNativeTimer {
  public:
    virtual ~TNativeTimer() = default;
    // (Re)starts the ticks, every interval milliseconds from now.
    virtual void Start(int interval) = 0;
    virtual void Stop() = 0;
};
// tick runs on the main thread, from whichever message loop runs.
std::unique_ptr<TNativeTimer> MakeNativeTimer(std::function<void()> tick);

// The face's desktop opener for web addresses.
void NativeOpenWebAddress(const std::string& address);
