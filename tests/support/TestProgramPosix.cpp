#include "TestProgram.h"

#include "ChildProcessPosix.h"

#include <csignal>
#include <filesystem>
#include <sys/wait.h>

namespace testing_support {

struct TestProgram::Platform {
    std::unique_ptr<ChildProcess> process;
};

TestProgram::TestProgram(const TempFolder& folder, const std::string& program,
                         const std::string& name, const std::vector<std::string>& arguments)
    : m_output(folder.File(name + ".out")), m_errors(folder.File(name + ".err")),
      m_platform(std::make_unique<Platform>()) {
    const std::string copy = folder.File("kestrana");
    if (!std::filesystem::exists(copy))
        std::filesystem::copy_file(program, copy);
    std::vector<std::string> args{copy};
    args.insert(args.end(), arguments.begin(), arguments.end());
    m_platform->process =
        std::make_unique<ChildProcess>(args, EnvironmentWithout({"DISPLAY", "WAYLAND_DISPLAY"}),
                                       ChildProcess::Output{m_output, m_errors, -1});
}

TestProgram::~TestProgram() = default;

bool TestProgram::Started() const {
    return m_platform->process->Pid() > 0;
}

unsigned long TestProgram::ProcessId() const {
    return static_cast<unsigned long>(m_platform->process->Pid());
}

std::optional<int> TestProgram::WaitForExit(std::chrono::milliseconds deadline) {
    const std::optional<int> status = m_platform->process->WaitForExit(deadline);
    if (!status)
        return std::nullopt;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

void TestProgram::Kill() {
    if (Started())
        kill(m_platform->process->Pid(), SIGKILL);
    WaitForExit(10s);
}

} // namespace testing_support
