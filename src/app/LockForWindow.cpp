#include "app/LockForWindow.h"

#include "rtl/ProcessWindow.h"
#include "vcl/EndSignals.h"

#include <exception>
#include <optional>

bool TakeLockForWindow(TApplication& application, TInstanceLock& lock, std::ostream& lines) {
    try {
        if (lock.TryTake())
            return true;
    } catch (const std::exception& e) {
        lines << "The mapping file is not locked against a second program: " << e.what()
              << std::endl;
        return true;
    }
    const std::optional<TLockHolder> holder = lock.Holder();
    // Until the window can drive a program that runs without it, it stays
    // out of the way of its mappings and its file.
    const bool withoutWindow = holder && holder->Mode == TRunMode::NoWindow;
    {
        // the box is the loop that an end of the session or a stop request
        // meets, and it ends the program as the user's OK does
        const TEndSignals endSignals([&application] { application.DismissModals(); });
        application.ShowException(withoutWindow ? RunningWithoutWindowText(*holder)
                                                : AlreadyRunningText());
    }
    if (holder && !withoutWindow)
        rtl::BringProcessWindowToFront(holder->Pid);
    return false;
}
