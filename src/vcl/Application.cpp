#include "vcl/Application.h"

#include "rtl/Exception.h"
#include "vcl/QtText.h"

#include <QFileInfo>
#include <QMessageBox>

#include <exception>

std::string ErrorText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

std::string ProgramTitle(const std::string& executablePath) {
    QString name = QFileInfo(ToQString(executablePath)).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return {};
    return FromQString(name.left(1) + name.mid(1).toLower());
}

namespace {

// The real box: error icon, one OK button, every window of the program
// disabled until it is dismissed. Plain text, since messages carry what the
// user typed and must not be read as markup.
void showMessageBox(const std::string& caption, const std::string& text) {
    QMessageBox box(QMessageBox::Critical, ToQString(caption), ToQString(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TApplication* TApplication::Instance() {
    return dynamic_cast<TApplication*>(QCoreApplication::instance());
}

std::string TApplication::Title() const {
    return ProgramTitle(FromQString(applicationFilePath()));
}

void TApplication::HandleException() {
    try {
        throw;
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown exception");
    }
}

void TApplication::ShowException(const std::string& message) {
    const std::string text = ErrorText(message);
    if (m_presenter)
        m_presenter(Title(), text);
    else
        showMessageBox(Title(), text);
}

void TApplication::SetErrorPresenter(TErrorPresenter presenter) {
    m_presenter = std::move(presenter);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
        return false;
    }
}

void ShowHandledException() {
    TApplication* application = TApplication::Instance();
    if (!application)
        throw;
    application->HandleException();
}
