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

TWindowStart TakeLockForWindow(TApplication& application, TInstanceLock& lock,
                               std::ostream& lines) {
    try {
        if (lock.TryTake())
            return TWindowStart::Alone;
    } catch (const std::exception& e) {
        lines << "The mapping file is not locked against a second program: " << e.what()
              << std::endl;
        return TWindowStart::Alone;
    }
    const std::optional<TLockHolder> holder = lock.Holder();
    const bool withoutWindow = holder && holder->Mode == TRunMode::NoWindow;
    bool ended = false;
    {
        // the box is the loop that an end of the session or a stop request
        // meets: it dismisses the box, and the program ends before its window
        const TEndSignals endSignals([&application, &ended] {
            ended = true;
            application.DismissModals();
        });
        // the file's mappings run beside the window: that only informs
        if (withoutWindow)
            application.ShowInformation(BesideServiceText());
        else
            application.ShowException(AlreadyRunningText());
    }
    if (withoutWindow)
        return ended ? TWindowStart::End : TWindowStart::BesideService;
    if (holder)
        rtl::BringProcessWindowToFront(holder->Pid);
    return TWindowStart::End;
}
