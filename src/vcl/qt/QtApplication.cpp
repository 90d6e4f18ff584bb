// The Qt face of the application object: QApplication's loop, the message
// box, the program's images and the desktop's web address opener.

#include "rtl/Exception.h"
#include "vcl/Application.h"
#include "vcl/Forms.h"
#include "vcl/qt/QtNative.h"
#include "vcl/qt/QtText.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QSessionManager>
#include <QUrl>

namespace {

// Anything that still escapes an event goes to the error display rather
// than ending the program.
class TQtApplicationObject : public QApplication {
  public:
    TQtApplicationObject(TApplication& application, int& argc, char** argv)
        : QApplication(argc, argv), m_application(application) {}

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            m_application.HandleException();
            return false;
        }
    }

  private:
    TApplication& m_application;
};

class TQtApplicationFace : public TQtApplication {
  public:
    TQtApplicationFace(TApplication& application, int& argc, char** argv)
        : m_application(application), m_qt(application, argc, argv) {
        // the loop ends when the main form closes, not with its last window
        m_qt.setQuitOnLastWindowClosed(false);
    }

    void SetIcon(const std::string& imageName) override {
        QApplication::setWindowIcon(QIcon(":/images/" + ToQString(imageName) + ".xpm"));
    }

    int RunLoop() override {
        const auto end = [this] { m_application.End(); };
        QObject::connect(&m_qt, &QGuiApplication::commitDataRequest, &m_qt,
                         [end](QSessionManager&) { end(); });
        // the loop has ended already: a close now must not ask it to end
        // again, which Qt would hold against the next loop. A quit that the
        // main form's close asked for (QuitLoop) has nothing left to end.
        QObject::connect(&m_qt, &QCoreApplication::aboutToQuit, &m_qt, [this, end] {
            const bool endedElsewhere = m_running;
            m_running = false;
            if (endedElsewhere)
                end();
        });
        m_running = true;
        const int result = QApplication::exec();
        m_running = false;
        QObject::disconnect(&m_qt, &QGuiApplication::commitDataRequest, &m_qt, nullptr);
        QObject::disconnect(&m_qt, &QCoreApplication::aboutToQuit, &m_qt, nullptr);
        return result;
    }

    void QuitLoop() override {
        if (m_running) {
            m_running = false;
            QCoreApplication::exit(0);
        }
    }

    void ProcessMessages() override { QCoreApplication::processEvents(); }

    bool HandleMessage() override {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return true;
    }

    // Plain text, since messages carry what the user typed and must not be
    // read as markup.
    void ShowErrorBox(const std::string& caption, const std::string& text) override {
        QMessageBox box(QMessageBox::Critical, ToQString(caption), ToQString(text),
                        QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.setWindowModality(Qt::ApplicationModal);
        Boxes.emplace_back(&box);
        box.exec();
        Boxes.pop_back();
    }

    void DismissMessageBox() override {
        for (auto box = Boxes.rbegin(); box != Boxes.rend(); ++box)
            if (*box)
                (*box)->done(QMessageBox::Ok);
    }

  private:
    TApplication& m_application;
    TQtApplicationObject m_qt;
    bool m_running = false;
};

} // namespace

std::unique_ptr<TNativeApplication> MakeNativeApplication(TApplication& application, int& argc,
                                                          char** argv) {
    return std::make_unique<TQtApplicationFace>(application, argc, argv);
}

std::string NativeLowerAfterFirst(const std::string& text) {
    const QString name = ToQString(text);
    if (name.isEmpty())
        return {};
    const qsizetype first = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return FromQString(name.left(first) + name.mid(first).toLower());
}

void NativeOpenWebAddress(const std::string& address) {
    QDesktopServices::openUrl(QUrl(ToQString(address)));
}
