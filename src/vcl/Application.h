#pragma once
// The application object: the message loop, the stack of modal forms and the
// program's one error display, which shows every exception that leaves an
// event handler of a window in a message box and lets the program go on.
// Every form is made for its application. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TNativeApplication;

// A window as the application drives it: Run shows the main form, and
// DismissModals closes each modal one, which ends it as Cancel does. A form
// (TForm) is a window and hands over how it shows and how it closes when it
// is made, so that the application drives its forms through what they gave
// it and knows no method of theirs.
class TWindow {
  protected:
    TWindow(std::function<void()> show, std::function<void()> close)
        : m_show(std::move(show)), m_close(std::move(close)) {}
    // Virtual so that a window that the application hands out (ActiveModal)
    // can be asked which form it is.
    virtual ~TWindow() = default;

  private:
    friend class TApplication;
    std::function<void()> m_show;
    std::function<void()> m_close;
};

// The icon of a message box: the error display's, or the one of a box that
// only informs (that another copy runs the file's mappings, say).
enum class TBoxIcon { Error, Information };

// The text that the error display shows for a message: a "." is appended when
// the message is not empty and its last byte sorts after "." (a letter, a
// digit, ":" or "?"), so "Failed" reads "Failed." and "Done!" stays as it is.
std::string ErrorText(const std::string& message);

// The program title: the executable's file name without its folder, cut at
// its first ".", every character after the first in lower case
// ("/opt/AbcDef.exe" gives "Abcdef").
std::string ProgramTitle(const std::string& executablePath);

// Whether what the program writes on standard error reaches anyone. On
// Windows a program of the windowed kind started from a shortcut or the Run
// dialog has neither a console nor a handle of its starter's, and whatever
// it writes there is lost; elsewhere its starter always gives it one.
bool StandardErrorIsSeen();

class TApplication {
  public:
    // Puts one box before the user: an error or a piece of information. The
    // default shows the system's message box; tests put a recorder in its
    // place.
    using TErrorPresenter =
        std::function<void(const std::string& caption, const std::string& text, TBoxIcon icon)>;

    // One per process, made before any window; argc and argv outlive it.
    // Where the system has no display to show windows on (Linux without X
    // or Wayland), noDisplay, when given, goes to standard error and the
    // process ends with exit code 1, instead of the toolkit's abort.
    TApplication(int& argc, char** argv, const std::string& noDisplay = {});
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The full path of the running executable, as the program holds paths
    // (rtl/Path.h).
    static std::string ExeName();

    // The program title of the running executable: the message boxes' caption.
    std::string Title() const;

    // Gives every window of the program the named image of the program as
    // its icon.
    void SetIcon(const std::string& imageName);

    // Shows the main form and dispatches messages until it has been closed.
    // Whatever else would end the program first (the end of the desktop
    // session, an end signal on Linux, a quit asked of the loop) calls OnEnd
    // instead, which is to close the main form the normal way.
    int Run(TWindow& mainForm);
    std::function<void()> OnEnd;

    // Runs OnEnd under the error display for an end that nobody watches at
    // the screen (an end signal, the end of the session): while it runs, the
    // error display writes to standard error instead of waiting for a click,
    // so that nothing holds the end up.
    void End();

    // The form that Run shows, while it runs.
    TWindow* MainForm() const { return m_mainForm; }

    // Handles every message that waits, then returns.
    void ProcessMessages();

    // Dismisses the open message box and every modal form (as Cancel does),
    // top one first; each loop ends once control returns to it.
    void DismissModals();

    // The modal forms, kept by their ShowModal: the one on top (nullptr when
    // none is shown) and how a modal display begins and ends.
    TWindow* ActiveModal() const;
    void PushModal(TWindow& form);
    void PopModal();

    // Shows the exception that is being handled: call it inside a catch block.
    void HandleException();

    // Runs one event handler of a window: whatever it raises is shown by the
    // error display, and the caller goes on as after a handler that returned.
    template <class Handler> void RunHandler(Handler&& handler) {
        try {
            handler();
        } catch (...) {
            HandleException();
        }
    }

    // Shows one message in the error display and returns once it is
    // dismissed; during End, writes it to standard error as
    // "title: text" and returns at once.
    void ShowException(const std::string& message);

    // Shows the text as it is in the same box as the error display, with
    // the information icon, and returns once it is dismissed; during End,
    // writes it to standard error as the error display does.
    void ShowInformation(const std::string& text);

    // An empty presenter brings back the real message box.
    void SetErrorPresenter(TErrorPresenter presenter);

    TNativeApplication& Native() const { return *m_native; }

  private:
    void showBox(const std::string& text, TBoxIcon icon);

    TErrorPresenter m_presenter;
    TWindow* m_mainForm = nullptr;
    std::vector<TWindow*> m_modalForms; // the top one last
    bool m_ending = false;              // inside End
    // Last, so that it goes first: the face may still report an escaped
    // exception to the error display while it ends.
    std::unique_ptr<TNativeApplication> m_native;
};
