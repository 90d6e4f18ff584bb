#include "service/InstanceLock.h"

#include "service/ServiceChannel.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <thread>

std::string InstanceKey(const std::string& fullPath) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : fullPath) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4)
        key[static_cast<size_t>(i)] = kDigits[hash & 0xF];
    return key;
}

namespace {

constexpr const char* kWindowMode = "window";
constexpr const char* kNoWindowMode = "no-window";

} // namespace

std::string HolderRecord(const TLockHolder& holder) {
    return std::to_string(holder.Pid) + " " +
           (holder.Mode == TRunMode::NoWindow ? kNoWindowMode : kWindowMode) + "\n";
}

std::optional<TLockHolder> ReadHolderRecord(const std::string& record) {
    const size_t space = record.find(' ');
    if (space == 0 || space == std::string::npos || space > 10 || record.empty() ||
        record.back() != '\n')
        return std::nullopt;
    uint64_t pid = 0; // at most 10 digits: no overflow
    for (size_t i = 0; i < space; ++i) {
        if (record[i] < '0' || record[i] > '9')
            return std::nullopt;
        pid = pid * 10 + static_cast<uint64_t>(record[i] - '0');
    }
    TLockHolder holder;
    holder.Pid = static_cast<unsigned long>(pid);
    if (holder.Pid != pid)
        return std::nullopt; // more than this system's process ids hold
    const std::string mode = record.substr(space + 1, record.size() - space - 2);
    if (mode == kNoWindowMode)
        holder.Mode = TRunMode::NoWindow;
    else if (mode != kWindowMode || holder.Pid == 0)
        return std::nullopt;
    return holder;
}

// The holder writes itself right after it has taken the lock, so a reader
// that comes in between finds nothing or a part: it reads again for a
// moment.
std::optional<TLockHolder> TInstanceLock::Holder() const {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    for (;;) {
        if (std::optional<TLockHolder> holder = ReadHolderRecord(readRecord()))
            return holder;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

std::string AlreadyRunningText() {
    return "Kestrana is already running with this mapping file.";
}

std::string AlreadyRunningLine(const std::optional<TLockHolder>& holder) {
    if (!holder)
        return AlreadyRunningText();
    return "Kestrana is already running with this mapping file (process " +
           std::to_string(holder->Pid) + ", " +
           (holder->Mode == TRunMode::NoWindow ? "without its window" : "the window") + ").";
}

namespace {

// Asks the window to hand the file over until it has and the lock is this
// program's, or the time is up. The window lets go of the lock before it
// answers; the lock is tried again all the same, since a window busy in its
// editor says so and may be free a moment later.
bool takeFromWindow(TInstanceLock& lock, const TLockHolder& window) {
    using namespace std::chrono_literals;
    const std::string request =
        std::string(kHandOverRequest) + " " + std::to_string(CurrentProcessId());
    const auto deadline = std::chrono::steady_clock::now() + kHandOverTime;
    bool handedOver = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!handedOver)
            handedOver = AskService(lock.Key(), window.Pid, request, kHandOverAnswerTime) ==
                         std::optional<std::string>(kHandedOver);
        try {
            if (lock.TryTake())
                return true;
        } catch (const std::exception&) {
            return false; // it could be had a moment ago
        }
        std::this_thread::sleep_for(handedOver ? 20ms : 200ms);
    }
    return false;
}

} // namespace

bool TakeLockWithoutWindow(TInstanceLock& lock, std::ostream& lines) {
    try {
        if (lock.TryTake())
            return true;
    } catch (const std::exception& e) {
        lines << "The mapping file cannot be locked against a second program: " << e.what()
              << std::endl;
        return false;
    }
    const std::optional<TLockHolder> holder = lock.Holder();
    if (holder && holder->Mode == TRunMode::Window && takeFromWindow(lock, *holder))
        return true;
    lines << AlreadyRunningLine(holder) << std::endl;
    return false;
}
