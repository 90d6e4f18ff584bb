// The program: without an option, the application object, the main window
// and the message loop, with the mapping file beside the executable as the
// only configuration; with --no-window, the mappings of the same file
// without any window or display (src/service), which --reload asks to read
// the file again. Either may keep a connection log (--log FILE). Unknown
// options end it with exit code 2.

#include "app/LockForWindow.h"
#include "app/Main.h"
#include "engine/ConnectionLog.h"
#include "mapping/KestranaLib.h"
#include "mapping/MapRecord.h"
#include "rtl/Arguments.h"
#include "service/CommandLine.h"
#include "service/EndRequest.h"
#include "service/InstanceLock.h"
#include "service/ReloadRequest.h"
#include "service/RunWithoutWindow.h"
#include "vcl/Application.h"

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

int runWindow(int argc, char** argv) {
    TApplication application(argc, argv,
                             "No display to show the window on; `kestrana --no-window` runs "
                             "the mappings without one.");
    application.SetIcon("kestrana");
    TInstanceLock lock(MappingFilePath(), TRunMode::Window);
    const TWindowStart start = TakeLockForWindow(application, lock, std::cerr);
    if (start == TWindowStart::End)
        return 0;
    if (start == TWindowStart::Failed)
        return 1;
    // beside a program without its window, or holding the lock: either way
    // the window and such a program hand the file to each other
    TMainForm MainForm(application, MappingFilePath(),
                       start == TWindowStart::BesideService || lock.Held() ? &lock : nullptr);

    // Whatever ends the program besides the close button closes the window
    // the same way, so that the list is saved.
    application.OnEnd = [&MainForm] { MainForm.CloseForEnd(); };
    return application.Run(MainForm);
}

// The log that the option asks for, given to every mapping from now on; at
// its end it writes the last lines, those of the stopped mappings, waiting
// a bounded time for a reader that does not read.
class TLogOption {
  public:
    explicit TLogOption(const std::string& file) {
        if (file.empty())
            return;
        if (file == "-")
            m_log =
                std::make_shared<TConnectionLog>(log_output::Output::StandardOutput(), std::cerr);
        else
            m_log = std::make_shared<TConnectionLog>(file, std::cerr);
        SetMappingsConnectionLog(m_log);
    }
    ~TLogOption() { Close(); }
    TLogOption(const TLogOption&) = delete;
    TLogOption& operator=(const TLogOption&) = delete;

    // Once the mappings have stopped. A connection let go of in its name
    // lookup may keep the log itself past this; its line is written already.
    void Close() {
        if (!m_log)
            return;
        SetMappingsConnectionLog(nullptr);
        m_log->Close();
        m_log.reset();
    }

  private:
    std::shared_ptr<TConnectionLog> m_log;
};

// A usage error, on standard error; where that reaches nobody (the program
// started from a shortcut or the Run dialog) also in the error display's box.
int usageError(const std::string& error, int argc, char** argv) {
    std::cerr << "kestrana: " << error << "\n" << UsageText() << std::flush;
    if (!StandardErrorIsSeen()) {
        TApplication application(argc, argv);
        application.ShowException(error + "\n\n" + UsageText());
    }
    return 2;
}

// Everything that the options ask for but the window. Only what writes
// text joins the console it was started from: a window joined to it would
// end, unsaved, with that console's close.
int runOptions(const TCommandLine& options, int argc, char** argv) {
    if (options.NoWindow || options.Help || options.Version || options.Reload ||
        !options.Error.empty() || options.LogFile == "-")
        UseParentConsole();
    if (!options.Error.empty())
        return usageError(options.Error, argc, argv);
    if (options.Help) {
        std::cout << HelpText() << std::flush;
        return 0;
    }
    if (options.Version) {
        std::cout << VersionText() << std::flush;
        return 0;
    }
    if (options.Reload)
        return RequestReload(MappingFilePath(), std::cout, std::cerr);
    if (!options.NoWindow && options.LogFile == "-")
        return usageError("the connection log goes to standard output only with --no-window", argc,
                          argv);
    if (!options.NoWindow) {
        const TLogOption log(options.LogFile);
        return runWindow(argc, argv);
    }
    try {
        TInstanceLock lock(MappingFilePath(), TRunMode::NoWindow);
        if (!TakeLockWithoutWindow(lock, std::cerr))
            return 1;
        // made after the end requests are taken, so that the log's writer
        // thread never takes a SIGTERM meant for the end; it ends after the
        // mappings have stopped, with their last lines, and before the end
        // is reported done (on Windows the system may end the process then)
        std::optional<TLogOption> log;
        return RunWithoutWindow(
            MappingFilePath(), std::cerr, [&] { log.emplace(options.LogFile); },
            [&] {
                if (log)
                    log->Close();
            });
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc <= 1)
        return runWindow(argc, argv);
    // the options as the program holds texts: a --log path may hold any letter
    const std::vector<std::string> arguments = rtl::ProgramArguments(argc, argv);
    std::vector<const char*> options{argv[0]};
    for (const std::string& argument : arguments)
        options.push_back(argument.c_str());
    return runOptions(ParseCommandLine(static_cast<int>(options.size()), options.data()), argc,
                      argv);
}
