// The program: without an option, the application object, the main window
// and the message loop, with the mapping file beside the executable as the
// only configuration; with --no-window, the mappings of the same file
// without any window or display (src/service). Unknown options end it with
// exit code 2.

#include "app/Main.h"
#include "mapping/KestranaLib.h"
#include "service/CommandLine.h"
#include "service/EndRequest.h"
#include "service/NoWindow.h"
#include "vcl/Application.h"

#include <exception>
#include <iostream>

namespace {

int runWindow(int argc, char** argv) {
    TApplication application(argc, argv);
    application.SetIcon("kestrana");
    TMainForm MainForm(application, MappingFilePath());

    // Whatever ends the program besides the close button closes the window
    // the same way, so that the list is saved.
    application.OnEnd = [&MainForm] { MainForm.CloseForEnd(); };
    return application.Run(MainForm);
}

// Everything that the options ask for but the window.
int runOptions(const TCommandLine& options) {
    UseParentConsole();
    if (!options.Error.empty()) {
        std::cerr << "kestrana: " << options.Error << "\n" << UsageText() << std::flush;
        return 2;
    }
    if (options.Help) {
        std::cout << HelpText() << std::flush;
        return 0;
    }
    if (options.Version) {
        std::cout << VersionText() << std::flush;
        return 0;
    }
    try {
        return RunWithoutWindow(MappingFilePath(), std::cerr);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc <= 1)
        return runWindow(argc, argv);
    return runOptions(ParseCommandLine(argc, argv));
}
