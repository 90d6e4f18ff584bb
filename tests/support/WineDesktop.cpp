// Keeps Wine's desktop up for a whole run of tests under Wine.
//
// Wine starts the process that serves a desktop's windows from the first
// program that needs a window. That process inherits the program's standard
// output and ends only a second after the desktop's last program has gone.
// When a window test starts it, CTest waits on that test's output for as
// long as other window tests keep the desktop busy: a minute, or for good.
// cmake/wine-run.sh --start-server runs this program with its output on
// /dev/null, so the desktop is started here, before any test, and kept by
// this program until the server is ended.
//
//   wine_desktop.exe <file>   makes <file> once the desktop is up, then waits

#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    if (!GetDesktopWindow())
        return 1;
    const HANDLE up = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (up == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(up);
    Sleep(INFINITE);
}
