#pragma once
// The other processes of the suite: this same program started again as the
// load peer of the scale test (its own descriptor limit, so that the clients
// and the target do not share the relay's), or as a saver of the mapping
// file that the crash test kills. The test side talks to them over pipes.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace reliability {

inline constexpr const char* kPeerArgument = "--reliability-peer";
inline constexpr const char* kSaverArgument = "--reliability-saver";

// When the program's arguments ask for one of the other processes, plays it
// and gives its exit status; nothing otherwise. (They run on POSIX only, as
// do the tests that start them.)
std::optional<int> PlayOtherProcess(int argc, char** argv);

// Peer: <connections> <bytes each way>. Prints "target <port>", reads
// "server <port>", connects every client and prints "held <n>" once the
// target holds them all, reads "go", exchanges checked flows and prints
// "result <ok> <bad> <bytes checked> <first failure>".
int RunScalePeer(int argc, char** argv);

// Saver: <file> <first version>. Saves version after version of the mapping
// file, for ever, and writes one byte to its output after each save.
int RunSaver(int argc, char** argv);

// The exact bytes of the mapping file of one version, as a save writes them.
std::string MappingFileBytes(long version);

// This program started again with the arguments, its input and output on
// pipes. Killed and reaped on destruction if still running.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    bool WriteLine(const std::string& line);
    // The next line of output, without its end; none when the output ends or
    // the deadline passes.
    std::optional<std::string> ReadLine(std::chrono::milliseconds deadline);
    // Reads output bytes until one arrives or the deadline passes.
    bool WaitForByte(std::chrono::milliseconds deadline);
    // Every output byte still to be read, once the child has ended.
    size_t DrainBytes();
    void Kill();
    int Wait(); // exit status, or 128 + signal

  private:
    pid_t m_pid = -1;
    int m_in = -1;  // the child's input
    int m_out = -1; // the child's output
    std::string m_pending;
    bool m_reaped = false;
    int m_status = 0;
};

} // namespace reliability
