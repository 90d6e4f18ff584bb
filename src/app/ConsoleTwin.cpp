// Kestrana.com, the console twin of Kestrana.exe. Kestrana.exe is a program
// of the windowed kind, which a console does not wait for: its report would
// come after the next prompt and %ERRORLEVEL% would not be its exit code.
// Command Prompt and PowerShell take a .com before an .exe of the same name,
// so "Kestrana --reload" typed at a prompt runs this console program, which
// runs the .exe beside it with the same arguments in the same console (its
// standard handles handed on), waits for it and ends with its exit code.

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// Ctrl+C and Ctrl+Break reach every process of the console: the program
// ends on them in its own orderly way, and the twin waits for that end.
BOOL WINAPI waitForTheProgram(DWORD) {
    return TRUE;
}

std::wstring ownPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The program beside the twin: its own path with ".exe" for its extension.
std::wstring programPath() {
    std::wstring path = ownPath();
    const size_t dot = path.find_last_of(L".\\/");
    if (dot != std::wstring::npos && path[dot] == L'.')
        path.resize(dot);
    return path + L".exe";
}

// The command line after the twin's own name, as it was typed: handed on
// as it is, every argument reaches the program quoted exactly as the twin
// got it. The name ends as the system reads it: at the closing quote when
// it begins with one (no escapes in a name), else at the first blank.
const wchar_t* argumentsOf(const wchar_t* commandLine) {
    const wchar_t* at = commandLine;
    if (*at == L'"') {
        ++at;
        while (*at && *at != L'"')
            ++at;
        if (*at)
            ++at;
    } else {
        while (*at && *at != L' ' && *at != L'\t')
            ++at;
    }
    while (*at == L' ' || *at == L'\t')
        ++at;
    return at;
}

HANDLE inherited(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

void say(const std::wstring& text) {
    const std::string line(text.begin(), text.end()); // names a path: best effort
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
}

} // namespace

int main() {
    SetConsoleCtrlHandler(waitForTheProgram, TRUE);
    const std::wstring program = programPath();
    std::wstring commandLine = L"\"" + program + L"\"";
    const wchar_t* arguments = argumentsOf(GetCommandLineW());
    if (*arguments)
        commandLine += L" " + std::wstring(arguments);

    // The same standard handles, so that the program writes where the twin
    // would (the console, or a file or pipe that the prompt set up); a
    // handle reaches the program only when it may be inherited.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inherited(STD_INPUT_HANDLE);
    startup.hStdOutput = inherited(STD_OUTPUT_HANDLE);
    startup.hStdError = inherited(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        say(L"Kestrana.com: cannot start " + program + L" (error " +
            std::to_wstring(GetLastError()) + L")\r\n");
        return 1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
