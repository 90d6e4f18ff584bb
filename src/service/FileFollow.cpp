/*
 * Builds the file watch and the service channel, whose callbacks run on their own threads and only
 * note or wake. A change is stamped under m_lock and wakes the main thread. The main thread then
 * calls NextWait to size its wait and Step to reload and answer requests. The destructor ends both
 * before the rest goes.
 */
#include "service/FileFollow.h"

#include "rtl/PlainText.h"

#include <algorithm>
#include <exception>

TFileFollow::TFileFollow(TNoWindowRun& run, const std::string& fileName, const std::string& key,
                         std::function<void()> wake, std::ostream& lines)
    : m_run(run), m_fileName(fileName), m_wake(std::move(wake)) {
    try {
        m_watch = std::make_unique<TFileWatch>(fileName, [this] { changed(); });
    } catch (const std::exception& e) {
        rtl::WriteLine(lines,
                       std::string("Changes of the mapping file are not followed: ") + e.what());
    }
    try {
        // The channel's callback only wakes; the requests themselves are taken on the main thread
        // in Step.
        m_channel = std::make_unique<TServiceChannel>(key, [this] { m_wake(); });
    } catch (const std::exception& e) {
        rtl::WriteLine(lines,
                       std::string("kestrana --reload cannot reach this program: ") + e.what());
    }
}

TFileFollow::~TFileFollow() {
    // Ended before any other member, so no callback thread still runs into m_wake or m_lock.
    m_channel.reset();
    m_watch.reset();
}

void TFileFollow::changed() {
    {
        std::lock_guard guard(m_lock);
        m_changed = true;
        m_lastChange = Clock::now();
    }
    m_wake();
}

std::chrono::milliseconds TFileFollow::NextWait(std::chrono::milliseconds runNext,
                                                Clock::time_point now) {
    std::lock_guard guard(m_lock);
    if (!m_changed)
        return runNext;
    // Example: a change at t, now t+200 ms, gives 300 ms; runNext 1000 gives 300, runNext -1 gives
    // 300. Once the settling time is past this is 0, so Step runs at once.
    const auto settled =
        std::max(std::chrono::ceil<std::chrono::milliseconds>(m_lastChange + kSettleTime - now),
                 std::chrono::milliseconds{0});
    return runNext.count() < 0 ? settled : std::min(runNext, settled);
}

void TFileFollow::Step(Clock::time_point now) {
    std::vector<std::unique_ptr<TChannelRequest>> requests;
    if (m_channel)
        requests = m_channel->Take();
    bool settled = false;
    bool quiet = false; // the file has not changed for the settling time
    {
        std::lock_guard guard(m_lock);
        // A change younger than kSettleTime stays pending, and m_changed is cleared only when it
        // is read.
        settled = m_changed && now - m_lastChange >= kSettleTime;
        quiet = !m_changed || settled;
        if (settled)
            m_changed = false;
    }
    const bool asked = std::any_of(requests.begin(), requests.end(), [](const auto& request) {
        return request->Text() == kReloadRequest;
    });
    std::string report;
    // A request is answered with a report even when nothing changed; a
    // change that the watch saw after a request read it is not read twice.
    if (settled || asked)
        report = m_run.Reload(m_fileName, now, quiet, !asked);
    for (const auto& request : requests) {
        if (request->Text() == kReloadRequest)
            request->Answer(report);
        else if (request->Text() == kStatusRequest)
            request->Answer(StatusText(m_run.States()));
        else
            request->Answer("unknown request \"" + request->Text() + "\"\n");
    }
}
