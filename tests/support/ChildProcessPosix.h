#pragma once
// POSIX only: a program that a test starts, with its own environment and
// its output where the test wants it; ended (SIGKILL) and reaped on
// destruction if still there.

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

class ChildProcess {
  public:
    struct Output {
        std::string output = "/dev/null"; // standard output's file
        std::string errors = "/dev/null"; // standard error's file
        int outputDescriptor = -1;        // when set, standard output instead of the file
    };

    // Standard input reads /dev/null; the files are made anew.
    ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                 const Output& output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; } // -1 when it could not start

    // The wait status (as waitpid gives it) once the process has ended
    // within the deadline.
    std::optional<int> WaitForExit(std::chrono::milliseconds deadline);

  private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// This process's environment without the entries of the given names
// ("DISPLAY", ...).
std::vector<std::string> EnvironmentWithout(std::initializer_list<const char*> names);

} // namespace testing_support
