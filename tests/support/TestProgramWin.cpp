#include "TestProgram.h"

#include <windows.h>

#include <filesystem>

namespace testing_support {

namespace {

HANDLE inheritedFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return CreateFileW(ProgramPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

struct TestProgram::Platform {
    HANDLE outputFile = INVALID_HANDLE_VALUE;
    HANDLE errorFile = INVALID_HANDLE_VALUE;
    HANDLE process = nullptr;
};

TestProgram::TestProgram(const TempFolder& folder, const std::string& program,
                         const std::string& name, const std::vector<std::string>& arguments)
    : m_output(folder.File(name + ".out")), m_errors(folder.File(name + ".err")),
      m_platform(std::make_unique<Platform>()) {
    const std::filesystem::path copy = folder.Path() / "kestrana.exe";
    if (!std::filesystem::exists(copy))
        std::filesystem::copy_file(ProgramPath(program), copy);
    Platform& p = *m_platform;
    p.outputFile = inheritedFile(m_output);
    p.errorFile = inheritedFile(m_errors);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = p.outputFile;
    startup.hStdError = p.errorFile;
    std::wstring command = L"\"" + copy.wstring() + L"\"";
    for (const std::string& argument : arguments)
        command += L" " + std::wstring(argument.begin(), argument.end()); // options: ASCII
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        CloseHandle(process.hThread);
        p.process = process.hProcess;
    }
}

TestProgram::~TestProgram() {
    Platform& p = *m_platform;
    if (p.process) {
        if (WaitForSingleObject(p.process, 0) != WAIT_OBJECT_0)
            TerminateProcess(p.process, 99);
        WaitForSingleObject(p.process, 10000);
        CloseHandle(p.process);
    }
    CloseHandle(p.outputFile);
    CloseHandle(p.errorFile);
}

bool TestProgram::Started() const {
    return m_platform->process != nullptr;
}

unsigned long TestProgram::ProcessId() const {
    return GetProcessId(m_platform->process);
}

std::optional<int> TestProgram::WaitForExit(std::chrono::milliseconds deadline) {
    if (WaitForSingleObject(m_platform->process, static_cast<DWORD>(deadline.count())) !=
        WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(m_platform->process, &code);
    return static_cast<int>(code);
}

void TestProgram::Kill() {
    TerminateProcess(m_platform->process, 9);
    WaitForSingleObject(m_platform->process, 10000);
}

} // namespace testing_support
