#pragma once
// The real program as a test starts it: a copy beside the mapping file in
// the test's folder (so that the file is its own), started with the
// arguments and no display, its standard output and error in files of
// their own there; ended (SIGKILL, TerminateProcess) on destruction if
// still there.

#include "LoopbackPeers.h"
#include "TempFolder.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class TestProgram {
  public:
    // program: the built executable; name: the output files' name ("<name>.out", "<name>.err").
    TestProgram(const TempFolder& folder, const std::string& program, const std::string& name,
                const std::vector<std::string>& arguments);
    ~TestProgram();
    TestProgram(const TestProgram&) = delete;
    TestProgram& operator=(const TestProgram&) = delete;

    bool Started() const;
    unsigned long ProcessId() const;
    std::string Output() const { return ReadBytes(m_output); }
    std::string Errors() const { return ReadBytes(m_errors); }
    bool WaitForError(const std::string& text, std::chrono::milliseconds deadline = 30s) const {
        return WaitFor([&] { return Errors().find(text) != std::string::npos; }, deadline);
    }
    // The exit code once it has ended within the deadline; -1 when a signal
    // ended it.
    std::optional<int> WaitForExit(std::chrono::milliseconds deadline = 30s);
    // Ends it at once, as a crash or the task manager would.
    void Kill();

  private:
    struct Platform;
    std::string m_output, m_errors;
    std::unique_ptr<Platform> m_platform;
};

} // namespace testing_support
