#include "service/ReloadRequest.h"

#include "rtl/Path.h"
#include "service/FileFollow.h"
#include "service/InstanceLock.h"
#include "service/ServiceChannel.h"

#include <exception>

namespace {

// The whole question's time, its connect included: a reload stops the
// mappings that leave the file, each within the server's wait for its
// connections, so the answer may take that long; a program that is stopped
// (SIGSTOP) or hangs is waited for no longer.
constexpr std::chrono::seconds kReloadTime{60};

// Whether the report says that the file was not read again: then nothing
// changed, and the exit code says so.
bool reloaded(const std::string& report) {
    return !report.empty() && report.rfind("not reloaded: ", 0) != 0 &&
           report.find("\nnot reloaded: ") == std::string::npos;
}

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
            AskService(lock.Key(), holder->Pid, TFileFollow::kReloadRequest, kReloadTime);
        if (!report) {
            lines << "Kestrana without its window (process " << holder->Pid
                  << ") did not answer within " << kReloadTime.count() << " seconds." << std::endl;
            return 1;
        }
        if (report->empty())
            lines << "Kestrana without its window (process " << holder->Pid
                  << ") is ending; it did not read the file again." << std::endl;
        out << *report << std::flush;
        return reloaded(*report) ? 0 : 1;
    } catch (const std::exception& e) {
        lines << e.what() << std::endl;
        return 1;
    }
}
