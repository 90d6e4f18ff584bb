#include "app/LockForWindow.h"

#include "rtl/ProcessWindow.h"
#include "vcl/EndSignals.h"

#include <exception>
#include <optional>

std::string BesideServiceText() {
    return "Kestrana is running without its window for this file; its mappings run there and "
           "follow your changes.";
}

std::string ServiceEndedText() {
    return "Kestrana without its window has ended; the window now runs the mappings.";
}

namespace {

// Shows the text in the application's box; true when an end request
// dismissed it. The box is the loop that an end of the session or a stop
// request meets: it dismisses the box, and the program ends before its
// window.
bool showUntilDismissed(TApplication& application, const std::string& text,
                        bool information = false) {
    bool ended = false;
    const TEndSignals endSignals([&application, &ended] {
        ended = true;
        application.DismissModals();
    });
    if (information)
        application.ShowInformation(text);
    else
        application.ShowException(text);
    return ended;
}

} // namespace

std::string OtherWindowText() {
    return "Kestrana without its window has ended, and another Kestrana window now runs the "
           "mappings of this file; this window closes.";
}

TWindowStart TakeLockForWindow(TApplication& application, TInstanceLock& lock,
                               std::ostream& lines) {
    try {
        if (lock.TryTake())
            return TWindowStart::Alone;
    } catch (const std::exception& e) {
        const std::string why =
            std::string("The mapping file cannot be locked against a second program: ") + e.what();
        lines << why << std::endl;
        showUntilDismissed(application, why);
        return TWindowStart::Failed;
    }
    const std::optional<TLockHolder> holder = lock.Holder();
    const bool withoutWindow = holder && holder->Mode == TRunMode::NoWindow;
    // the file's mappings running beside the window only informs
    const bool ended = withoutWindow ? showUntilDismissed(application, BesideServiceText(), true)
                                     : showUntilDismissed(application, AlreadyRunningText());
    if (withoutWindow)
        return ended ? TWindowStart::End : TWindowStart::BesideService;
    if (holder)
        rtl::BringProcessWindowToFront(holder->Pid);
    return TWindowStart::End;
}
