/*
 * Lets the test binary act as a second process: PlayOtherProcess picks a role from argv[1], and
 * ChildProcess starts this same executable with pipes on its stdin and stdout. The scale peer
 * talks with the test line by line. It announces its FlowTarget's port, reads the server port and
 * opens every connection, then waits until its target holds them all and reports that. After "go"
 * it runs the flows and prints one result line with the good count, bad count, bytes checked and
 * first reason.
 */
#include "Peers.h"

#include "Flows.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;
using testing_support::ConnectLoopback;

int msLeft(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // Clamped at 0 because poll with a negative timeout would wait without limit.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool waitFor(const auto& pred, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (!pred()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void say(const std::string& line) {
    std::cout << line << std::endl; // flushed: the test waits for it
}

bool expectLine(const std::string& word, std::string& rest) {
    std::string line;
    // The line must begin with word: for the line "server 40000" and word "server ", rest becomes
    // "40000".
    if (!std::getline(std::cin, line) || line.rfind(word, 0) != 0)
        return false;
    rest = line.substr(word.size());
    return true;
}

} // namespace

std::optional<int> PlayOtherProcess(int argc, char** argv) {
    // The role's own arguments begin after the marker; nullopt tells the caller to go on as an
    // ordinary run.
    if (argc >= 2 && std::string_view(argv[1]) == kPeerArgument)
        return RunScalePeer(argc - 2, argv + 2);
    if (argc >= 2 && std::string_view(argv[1]) == kSaverArgument)
        return RunSaver(argc - 2, argv + 2);
    return std::nullopt;
}

int RunScalePeer(int argc, char** argv) {
    // Exit codes 2 to 7 tell which step failed; 0 means the result line was printed, whatever it
    // reports.
    if (argc < 2)
        return 2;
    const int count = std::atoi(argv[0]);
    const uint64_t size = std::strtoull(argv[1], nullptr, 10);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The peer holds count client sockets plus count accepted ones, e.g. 2000 for 1000 flows, so
    // the soft limit is raised to the hard one.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    FlowTarget target;
    if (!target.Listening())
        return 3;
    say("target " + std::to_string(target.Port()));
    std::string rest;
    if (!expectLine("server ", rest))
        return 4;
    const auto port = static_cast<uint16_t>(std::atoi(rest.c_str()));

    std::vector<std::pair<int, FlowPlan>> flows;
    for (int i = 0; i < count; ++i) {
        int fd = ConnectLoopback(port);
        if (fd < 0) {
            say("error connect " + std::to_string(i) + " failed: errno " + std::to_string(errno));
            return 5;
        }
        // Seeds differ by i within the peer, so the target's results, keyed by seed, hold one
        // entry per flow.
        flows.push_back({fd, FlowPlan{size, 0x10000000u + static_cast<uint32_t>(i), false}});
    }
    if (!waitFor([&] { return target.Accepted() >= count; }, std::chrono::minutes(5))) {
        say("error the target holds " + std::to_string(target.Accepted()) + " connections");
        return 6;
    }
    say("held " + std::to_string(target.Accepted()));
    if (!expectLine("go", rest))
        return 7;

    std::vector<FlowResult> results = RunClientFlows(flows, std::chrono::minutes(10));
    waitFor([&] { return target.Finished() >= static_cast<size_t>(count); },
            std::chrono::seconds(30));
    // Starts as "-" so the result line always has a fourth word.
    std::string why = "-";
    int bad = CountBadFlows(results, target.Results(), size, why);
    if (results.size() != static_cast<size_t>(count) && bad == 0) {
        bad = 1;
        why = "missing results";
    }
    say("result " + std::to_string(count - bad) + " " + std::to_string(bad) + " " +
        std::to_string(2 * size * static_cast<uint64_t>(count - bad)) + " " + why);
    return 0;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps these ends out of any other program started here; dup2 onto stdin and stdout
    // gives the child copies without that flag.
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::string self = "/proc/self/exe";
    std::vector<char*> argv{self.data()};
    // Copied so that argv can hold the non-const char* pointers posix_spawn takes.
    std::vector<std::string> copies(arguments);
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends so that reading m_out reports end of stream once the child
    // exits.
    close(toChild[0]);
    close(fromChild[1]);
    m_in = toChild[1];
    m_out = fromChild[0];
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_reaped) {
        Kill();
        Wait();
    }
    if (m_in >= 0)
        close(m_in);
    if (m_out >= 0)
        close(m_out);
}

bool ChildProcess::WriteLine(const std::string& line) {
    std::string bytes = line + "\n";
    return write(m_in, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (;;) {
        size_t newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_pending.substr(0, newline);
            // Lines come back without their newline; bytes after it stay buffered for the next
            // call.
            m_pending.erase(0, newline + 1);
            return line;
        }
        pollfd p{m_out, POLLIN, 0};
        // A timeout, a poll error or end of stream returns nullopt and leaves any partial line in
        // m_pending.
        if (poll(&p, 1, msLeft(end)) <= 0)
            return std::nullopt;
        char buffer[4096];
        ssize_t n = read(m_out, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

bool ChildProcess::WaitForByte(std::chrono::milliseconds deadline) {
    pollfd p{m_out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline.count())) <= 0)
        return false;
    char byte;
    if (read(m_out, &byte, 1) != 1)
        return false;
    // Kept in m_pending so that a later ReadLine still sees it as part of the output.
    m_pending.push_back(byte);
    return true;
}

size_t ChildProcess::DrainBytes() {
    char buffer[4096];
    ssize_t n;
    // Reads until read returns 0 or an error, so the call returns once the child's write end is
    // closed. The count includes bytes buffered earlier, and all of them are dropped.
    while ((n = read(m_out, buffer, sizeof buffer)) > 0)
        m_pending.append(buffer, static_cast<size_t>(n));
    size_t count = m_pending.size();
    m_pending.clear();
    return count;
}

void ChildProcess::Kill() {
    // Skipped after reaping, when the pid may already name another process.
    if (m_pid > 0 && !m_reaped)
        kill(m_pid, SIGKILL);
}

int ChildProcess::Wait() {
    if (m_pid <= 0)
        return -1;
    if (!m_reaped) {
        int status = 0;
        // Retried only when interrupted by a signal.
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
        // A death by signal maps to 128 plus its number, e.g. 137 after Kill().
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return m_status;
}

} // namespace reliability
