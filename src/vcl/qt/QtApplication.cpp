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

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// Qt ends the process (a fatal message, then an abort) when its platform
// cannot start, as where there is no display. While the application object
// is made, its messages are held: a fatal one gives way to the program's
// own text and exit code 1, and the others go on once the object stands.
class TStartMessages {
  public:
    explicit TStartMessages(const std::string& noDisplay) {
        s_noDisplay = noDisplay;
        s_previous = qInstallMessageHandler(&hold);
    }
    ~TStartMessages() { Release(); }
    TStartMessages(const TStartMessages&) = delete;
    TStartMessages& operator=(const TStartMessages&) = delete;

    static void Release() {
        if (!s_previous)
            return;
        const QtMessageHandler previous = std::exchange(s_previous, nullptr);
        qInstallMessageHandler(previous);
        for (const Held& message : std::exchange(s_held, {})) {
            const QMessageLogContext context(message.file, message.line, message.function,
                                             message.category);
            previous(message.type, context, message.text);
        }
    }

  private:
    // a message's place: its texts are the literals of the place
    struct Held {
        QtMsgType type;
        const char* file;
        int line;
        const char* function;
        const char* category;
        QString text;
    };

    static void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtFatalMsg && !s_noDisplay.empty()) {
            std::fputs((s_noDisplay + "\n").c_str(), stderr);
            std::fflush(stderr);
            // nothing of the program runs yet: no destructor has work to do
            std::_Exit(1);
        }
        s_held.push_back(
            {type, context.file, context.line, context.function, context.category, text});
        if (type == QtFatalMsg)
            Release(); // the toolkit's own end follows
    }

    static inline std::string s_noDisplay;
    static inline QtMessageHandler s_previous = nullptr;
    static inline std::vector<Held> s_held;
};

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
    TQtApplicationFace(TApplication& application, int& argc, char** argv,
                       const std::string& noDisplay)
        : m_application(application), m_startMessages(noDisplay), m_qt(application, argc, argv) {
        m_startMessages.Release();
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
    void ShowMessageBox(const std::string& caption, const std::string& text,
                        TBoxIcon icon) override {
        QMessageBox box(icon == TBoxIcon::Information ? QMessageBox::Information
                                                      : QMessageBox::Critical,
                        ToQString(caption), ToQString(text), QMessageBox::Ok);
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
    TStartMessages m_startMessages; // before the object that it watches
    TQtApplicationObject m_qt;
    bool m_running = false;
};

} // namespace

std::unique_ptr<TNativeApplication> MakeNativeApplication(TApplication& application, int& argc,
                                                          char** argv,
                                                          const std::string& noDisplay) {
    return std::make_unique<TQtApplicationFace>(application, argc, argv, noDisplay);
}

std::string NativeLowerAfterFirst(const std::string& text) {
    const QString name = ToQString(text);
    if (name.isEmpty())
        return {};
    const qsizetype first = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return FromQString(name.left(first) + name.mid(first).toLower());
}

bool StandardErrorIsSeen() {
    return true;
}

void NativeOpenWebAddress(const std::string& address) {
    QDesktopServices::openUrl(QUrl(ToQString(address)));
}
