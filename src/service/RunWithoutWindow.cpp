#include "service/RunWithoutWindow.h"

#include "rtl/Exception.h"
#include "rtl/Path.h"
#include "rtl/PlainText.h"
#include "service/EndRequest.h"
#include "service/FileFollow.h"
#include "service/InstanceLock.h"
#include "service/NoWindow.h"

int RunWithoutWindow(const std::string& fileName, std::ostream& lines,
                     const std::function<void()>& beforeMappings,
                     const std::function<void()>& afterMappings) {
    TNoWindowRun run(lines);
    const auto stop = [&] {
        run.StopAll();
        if (afterMappings)
            afterMappings();
    };
    // before the first server, whose threads must leave the requests to Wait
    TEndRequest end(stop);
    // The watch begins before the first read, so that an edit made while the
    // mappings start is followed too rather than missed until the next one.
    TFileFollow follow(
        run, fileName, InstanceKey(FullMappingPath(fileName)), [&end] { end.Wake(); }, lines);
    try {
        if (run.Load(fileName) == 0) {
            rtl::WriteLine(lines, "No enabled mapping in \"" + rtl::ShownPath(fileName) + "\".");
            return 1;
        }
    } catch (const rtl::Exception& e) {
        rtl::WriteLine(lines, e.Message());
        return 1;
    }
    if (beforeMappings)
        beforeMappings();
    // A program that can never relay ends with a failure at the start, so
    // that a service manager shows it failed rather than running; later, an
    // edit of the file that leaves nothing running is waited out, since the
    // next edit may mend it.
    const std::chrono::milliseconds first = run.StartDue();
    if (run.AllGivenUp()) {
        rtl::WriteLine(lines,
                       "No enabled mapping in \"" + rtl::ShownPath(fileName) + "\" can start.");
        stop();
        return 1;
    }
    std::chrono::milliseconds next = first;
    while (!end.Wait(follow.NextWait(next, TNoWindowRun::Clock::now()))) {
        follow.Step(TNoWindowRun::Clock::now());
        next = run.StartDue();
    }
    stop();
    end.Done();
    return 0;
}
