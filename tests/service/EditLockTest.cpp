// The short lock around one edit of the mapping file: a second edit waits
// for the first and goes on once it has let go, or gives up at its deadline
// with a message for the user. On another thread, since a Windows mutex is
// taken again by the thread that holds it.

#include "service/EditLock.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a second edit on another thread met: empty when it had the lock.
std::string secondEdit(const std::string& file, std::chrono::milliseconds wait) {
    std::string failure;
    std::thread([&] {
        try {
            const TEditLock second(file, wait);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }).join();
    return failure;
}

TEST(EditLock, ASecondEditWaitsForTheFirstAndGivesUpAtItsDeadline) {
    const TempFolder folder;
    const std::string file = folder.File("kestrana.ini");
    auto first = std::make_unique<TEditLock>(file);
    const auto start = Clock::now();
    EXPECT_EQ(secondEdit(file, 200ms), EditLockBusyText());
    EXPECT_GE(Clock::now() - start, 150ms);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(secondEdit(folder.File("other.ini"), 200ms), "") << "another file, another lock";

    std::string failure = "not run";
    std::thread waiting([&] { failure = secondEdit(file, 20s); });
    first.reset();
    waiting.join();
    EXPECT_EQ(failure, "");
}

} // namespace
