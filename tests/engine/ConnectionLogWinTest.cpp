// The connection log's standard output on Windows handed a pipe that
// nobody reads: WriteFile waits there until the reader reads, and the end
// cancels it. (POSIX has its own test, with a FIFO too.)

#include "LoopbackPeers.h"
#include "engine/ConnectionLog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <windows.h>

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

TEST(ConnectionLogWin, AStandardOutputThatNobodyReadsEndsOnTime) {
    HANDLE reader = nullptr, writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 4096));
    const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, writer);
    std::ostringstream errors;
    constexpr int kRecords = 5000;
    {
        TConnectionLog log(log_output::Output::StandardOutput(), errors, 1000, 1000ms);
        for (int i = 0; i < kRecords; ++i) {
            TConnectionRecord record;
            record.Mapping = "flood";
            record.Client = "127.0.0.1:" + std::to_string(40000 + i);
            log.Add(record);
        }
        const auto begin = Clock::now();
        log.Close();
        const auto took = Clock::now() - begin;
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 4s);
    }
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(writer);
    CloseHandle(reader);
    const std::string said = errors.str();
    EXPECT_NE(said.find(" connection log lines were lost."), std::string::npos) << said;
    EXPECT_NE(said.find(" connection log lines were not written."), std::string::npos) << said;
}

} // namespace
