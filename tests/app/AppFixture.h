#pragma once
// What the window tests share: a recorder in place of the error display's
// message box, a temporary folder with a mapping file, access to a row's
// mapping, and a way to act on a modal window from inside its own loop.

#include "TempFolder.h"
#include "mapping/KestranaLib.h"
#include "vcl/Application.h"

#include <QApplication>
#include <QObject>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace app_testing {

// Records what the error display would show, for as long as it lives.
class ErrorRecorder {
  public:
    ErrorRecorder();
    ~ErrorRecorder();
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;

    std::vector<std::string> Texts() const;
    const std::vector<std::pair<std::string, std::string>>& Shown() const { return m_shown; }

    // Called with each box as it would be shown.
    std::function<void()> OnShow;

  private:
    std::vector<std::pair<std::string, std::string>> m_shown; // caption, text
};

// Stands in for the desktop's URL opener while it lives (Qt's own hook).
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    explicit UrlRecorder(const QString& scheme);
    ~UrlRecorder() override;

    QList<QUrl> Opened;

  public slots:
    void open(const QUrl& url) { Opened.append(url); }

  private:
    QString m_scheme;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// One section of a mapping file as the program writes it (CR LF line ends).
std::string Section(int index, const std::string& name, int32_t defaultPort,
                    const std::string& host, int32_t mappedPort, bool enabled);

// Picks the row as a click of the mouse does, which makes it current as well
// as selected; the row's window is shown first.
void ClickRow(TListItem* row);

TMapItem* RecordOf(TListItem* row);
uint16_t ListeningPort(TListItem* row); // the port that the row's server listens on

// Runs action on the modal window of type Window once it is up, from inside
// its modal loop. When none comes up in time the test fails and every modal
// window is dismissed, so that a test never hangs.
template <class Window> void WhenModal(std::function<void(Window&)> action);
void WhenModalWidget(std::function<bool(QWidget*)> tryAction);

template <class Window> void WhenModal(std::function<void(Window&)> action) {
    WhenModalWidget([action = std::move(action)](QWidget* modal) {
        auto* window = dynamic_cast<Window*>(modal);
        if (!window)
            return false;
        action(*window);
        return true;
    });
}

} // namespace app_testing
