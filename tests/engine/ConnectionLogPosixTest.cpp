// The connection log's output where POSIX shows what can go wrong with it: a
// FIFO or a pipe that nobody reads, a reader that leaves, a disk that runs
// full, the mode of a new file. (Windows has no FIFO, no SIGPIPE and no file
// size limit; its files take the access list of their folder.)

#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "engine/ConnectionLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

TConnectionRecord sample(int number) {
    TConnectionRecord record;
    record.Began = std::chrono::system_clock::now();
    record.Mapping = "flood";
    record.Client = "127.0.0.1:" + std::to_string(40000 + number % 20000);
    record.End = TConnectionEnd::NotAllowed;
    return record;
}

// The sum of the numbers that the message lines of this text give before
// it (the drops are said whenever a batch was written after them, and at the
// end).
uint64_t countSaid(const std::string& said, const std::string& text) {
    uint64_t sum = 0;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(text);
        if (at != std::string::npos && at > 0)
            sum += std::stoull(line.substr(0, at));
    }
    return sum;
}

std::string readAll(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

// The log's two ways out that can be a pipe: a FIFO named by --log, and the
// standard output of --log - handed a pipe. The test's own standard output
// is put back at the end.
class PipeOut {
  public:
    enum Kind { Fifo, StandardOutput };
    PipeOut(Kind kind, const TempFolder& folder) : m_kind(kind) {
        if (kind == Fifo) {
            m_path = folder.File("connections.fifo");
            EXPECT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
            m_reader = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
        } else {
            int ends[2];
            EXPECT_EQ(::pipe(ends), 0);
            m_reader = ends[0];
            ::fcntl(m_reader, F_SETFL, O_NONBLOCK); // read what is there
            std::fflush(stdout);
            m_savedOutput = ::dup(STDOUT_FILENO);
            ::dup2(ends[1], STDOUT_FILENO);
            ::close(ends[1]);
        }
    }
    ~PipeOut() {
        PutOutputBack();
        if (m_reader >= 0)
            ::close(m_reader);
    }
    std::shared_ptr<TConnectionLog> MakeLog(std::ostream& errors, size_t limit,
                                            std::chrono::milliseconds endWait) const {
        if (m_kind == Fifo)
            return std::make_shared<TConnectionLog>(m_path, errors, limit, endWait);
        return std::make_shared<TConnectionLog>(log_output::Output::StandardOutput(), errors, limit,
                                                endWait);
    }
    int Reader() const { return m_reader; }
    void CloseReader() {
        ::close(m_reader);
        m_reader = -1;
    }
    void PutOutputBack() {
        if (m_savedOutput >= 0) {
            ::dup2(m_savedOutput, STDOUT_FILENO);
            ::close(m_savedOutput);
            m_savedOutput = -1;
        }
    }

  private:
    Kind m_kind;
    std::string m_path;
    int m_reader = -1;
    int m_savedOutput = -1;
};

// A reader that opens and never reads: the queue stays within its bound, the
// records beyond it are counted and said, and the end gives up after its
// wait, saying how many lines it did not write.
TEST(ConnectionLogPosix, ALogThatNobodyReadsIsBoundedAndEndsOnTime) {
    for (const PipeOut::Kind kind : {PipeOut::Fifo, PipeOut::StandardOutput}) {
        SCOPED_TRACE(kind == PipeOut::Fifo ? "FIFO" : "standard output");
        TempFolder folder;
        PipeOut pipe(kind, folder);
        std::ostringstream errors;
        constexpr int kRecords = 20000; // far more than the pipe holds
        constexpr size_t kLimit = 1000;
        auto log = pipe.MakeLog(errors, kLimit, 1000ms);
        for (int i = 0; i < kRecords; ++i)
            log->Add(sample(i));
        const auto begin = Clock::now();
        log->Close();
        const auto took = Clock::now() - begin;
        pipe.PutOutputBack();
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 4s);
        const std::string said = errors.str();
        const uint64_t lost = countSaid(said, " connection log lines were lost.");
        const uint64_t notWritten = countSaid(said, " connection log lines were not written.");
        EXPECT_EQ(said.find("Could not write"), std::string::npos) << said;
        EXPECT_GT(lost, 0u) << said;
        EXPECT_GT(notWritten, 0u) << said;
        const std::string bytes = readAll(pipe.Reader());
        const auto lines = static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        // the lines in the pipe (a given-up batch may have left a part of
        // itself there), and the header
        EXPECT_GE(lines - 1 + notWritten + lost, static_cast<uint64_t>(kRecords)) << said;
        EXPECT_LE(notWritten + lost, static_cast<uint64_t>(kRecords));
        // besides what went into the pipe, at most a full queue and the
        // batch under way were kept
        EXPECT_GE(lost + lines - 1, static_cast<uint64_t>(kRecords) - 2 * kLimit) << said;
    }
}

// A reader that takes the header and leaves: the next write fails, which is
// said once, and the program goes on, whatever SIGPIPE's handling (here the
// default, which ends the process, as in the window).
TEST(ConnectionLogPosix, AReaderThatLeavesDoesNotEndTheProgram) {
    ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
    for (const PipeOut::Kind kind : {PipeOut::Fifo, PipeOut::StandardOutput}) {
        SCOPED_TRACE(kind == PipeOut::Fifo ? "FIFO" : "standard output");
        TempFolder folder;
        PipeOut pipe(kind, folder);
        std::ostringstream errors;
        auto log = pipe.MakeLog(errors, TConnectionLog::kQueueLimit, 2000ms);
        log->Flush();
        ASSERT_TRUE(WaitFor([&] {
            char header[256];
            return ::read(pipe.Reader(), header, sizeof header) > 0;
        }));
        pipe.CloseReader();
        for (int batch = 0; batch < 3; ++batch) {
            log->Add(sample(batch));
            log->Flush();
        }
        log->Close();
        pipe.PutOutputBack();
        const std::string said = errors.str();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("Could not write the connection log"), std::string::npos) << said;
    }
}

// A FIFO or a pipe gets the header once, at the start, not before every
// batch.
TEST(ConnectionLogPosix, TheHeaderOnceIntoAFifoOrAPipe) {
    for (const PipeOut::Kind kind : {PipeOut::Fifo, PipeOut::StandardOutput}) {
        SCOPED_TRACE(kind == PipeOut::Fifo ? "FIFO" : "standard output");
        TempFolder folder;
        PipeOut pipe(kind, folder);
        std::ostringstream errors;
        auto log = pipe.MakeLog(errors, TConnectionLog::kQueueLimit, 2000ms);
        std::string bytes;
        for (int batch = 0; batch < 3; ++batch) {
            log->Add(sample(batch));
            log->Flush();
            bytes += readAll(pipe.Reader());
        }
        log->Close();
        pipe.PutOutputBack();
        bytes += readAll(pipe.Reader());
        EXPECT_EQ(bytes.find(ConnectionLogHeader()), 0u) << bytes;
        EXPECT_EQ(bytes.find(ConnectionLogHeader(), 1), std::string::npos) << bytes;
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 4) << bytes;
        EXPECT_EQ(errors.str(), "");
    }
}

// A disk that runs full in the middle of a batch, then has room again: the
// file holds whole lines only (the file size limit plays the full disk).
TEST(ConnectionLogPosix, ABatchThatDoesNotFitLeavesNoPartOfALine) {
    TempFolder folder;
    const std::string path = folder.File("connections.log");
    const std::string line = ConnectionLogLine(sample(0));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousAction = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = ConnectionLogHeader().size() + line.size() * 5 / 2;
    std::ostringstream errors;
    {
        TConnectionLog log(path, errors);
        log.Flush();
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int records : {2, 2}) { // the second batch passes the limit half way
            for (int i = 0; i < records; ++i)
                log.Add(sample(i));
            log.Flush();
        }
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
        log.Add(sample(5));
        log.Flush();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousAction);
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes.find(ConnectionLogHeader()), 0u);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 4) << bytes;
    std::istringstream lines(bytes.substr(ConnectionLogHeader().size()));
    for (std::string one; std::getline(lines, one);)
        EXPECT_EQ(std::count(one.begin(), one.end(), '\t'), 7) << one;
    EXPECT_NE(errors.str().find("Could not write the connection log"), std::string::npos);
}

// A file that the log makes is its owner's alone: it names every client. A
// file that exists keeps the mode its owner gave it.
TEST(ConnectionLogPosix, ANewFileIsReadableByItsOwnerOnly) {
    TempFolder folder;
    const mode_t mask = ::umask(022);
    const std::string made = folder.File("new.log");
    const std::string kept = folder.File("kept.log");
    WriteBytes(kept, "");
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    std::ostringstream errors;
    for (const std::string& path : {made, kept}) {
        TConnectionLog log(path, errors);
        log.Add(sample(0));
    }
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(made.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(errors.str(), "");
}

} // namespace
