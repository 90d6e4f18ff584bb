#include "service/ReloadRequest.h"

#include "rtl/Path.h"
#include "service/FileFollow.h"
#include "service/InstanceLock.h"
#include "service/ServiceChannel.h"

#include <exception>

namespace {

// A reload stops the mappings that leave the file, each within the server's
// wait for its connections: the answer may take that long.
constexpr std::chrono::seconds kAnswerTime{60};

} // namespace

int RequestReload(const std::string& fileName, std::ostream& out, std::ostream& lines) {
    // appended in order: a literal put in front of a temporary string makes
    // GCC 12 at -O3 warn falsely of overlapping copies
    std::string shown = "\"";
    shown.append(rtl::ShownPath(fileName)).append("\"");
    try {
        // A lock that this program gets is one that nobody held; it lets it
        // go at once.
        TInstanceLock lock(fileName, TRunMode::NoWindow);
        if (lock.TryTake()) {
            lines << "No Kestrana program runs with the mapping file " << shown << "." << std::endl;
            return 1;
        }
        const std::optional<TLockHolder> holder = lock.Holder();
        if (!holder) {
            lines << "The program that holds the mapping file " << shown
                  << " does not say which it is." << std::endl;
            return 1;
        }
        if (holder->Mode == TRunMode::Window) {
            lines << "The window holds the mapping file " << shown << " (process " << holder->Pid
                  << "); it reads the file only when it starts." << std::endl;
            return 1;
        }
        const std::optional<std::string> report =
            AskService(lock.Key(), holder->Pid, TFileFollow::kReloadRequest, kAnswerTime);
        if (!report) {
            lines << "Kestrana without its window (process " << holder->Pid << ") did not answer."
                  << std::endl;
            return 1;
        }
        out << *report << std::flush;
        return 0;
    } catch (const std::exception& e) {
        lines << e.what() << std::endl;
        return 1;
    }
}
