#pragma once
// The application object: Qt's message loop plus the program's one error
// display, which shows every exception that leaves an event handler of a
// window in a message box and lets the program go on. Main thread only.

#include <QApplication>

#include <functional>
#include <string>

// The text that the error display shows for a message: a "." is appended when
// the message is not empty and its last byte sorts after "." (a letter, a
// digit, ":" or "?"), so "Failed" reads "Failed." and "Done!" stays as it is.
std::string ErrorText(const std::string& message);

// The program title: the executable's file name without its folder, cut at
// its first ".", every character after the first in lower case
// ("/opt/AbcDef.exe" gives "Abcdef").
std::string ProgramTitle(const std::string& executablePath);

class TApplication : public QApplication {
  public:
    // Puts one error before the user. The default shows a real message box;
    // tests put a recorder in its place.
    using TErrorPresenter =
        std::function<void(const std::string& caption, const std::string& text)>;

    TApplication(int& argc, char** argv);

    // The running application, or nullptr when there is none of this class.
    static TApplication* Instance();

    // The program title of the running executable: the message boxes' caption.
    std::string Title() const;

    // Shows the exception that is being handled: call it inside a catch block.
    void HandleException();

    // Shows one message in the error display and returns once it is dismissed.
    void ShowException(const std::string& message);

    // An empty presenter brings back the real message box.
    void SetErrorPresenter(TErrorPresenter presenter);

    // Anything that still escapes an event goes to the error display rather
    // than ending the program.
    bool notify(QObject* receiver, QEvent* event) override;

  private:
    TErrorPresenter m_presenter;
};

// Shows the exception being handled in the running application's error
// display; without an application it rethrows it.
void ShowHandledException();

// Runs one event handler of a window: whatever it raises is shown by the
// error display, and the caller goes on as after a handler that returned.
template <class Handler> void RunHandler(Handler&& handler) {
    try {
        handler();
    } catch (...) {
        ShowHandledException();
    }
}
