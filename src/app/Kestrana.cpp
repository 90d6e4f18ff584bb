// The program: the application object, the main window, the message loop.
// It takes no arguments and reads no environment: the mapping file beside the
// executable is its only configuration.

#include "app/Main.h"
#include "mapping/KestranaLib.h"
#include "vcl/Application.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    application.SetIcon("kestrana");
    TMainForm MainForm(application, MappingFilePath());

    // Whatever ends the program besides the close button closes the window
    // the same way, so that the list is saved.
    application.OnEnd = [&MainForm] { MainForm.CloseForEnd(); };
    return application.Run(MainForm);
}
