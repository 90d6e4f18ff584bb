/*
 * Asks the program over its service channel, under the lock's key and the program's pid, waiting
 * at most kStatusTime for each answer; a missing answer gives nothing or false. TakeOver reads the
 * lock to learn what that silence means.
 */
#include "app/ServiceLink.h"

#include "service/FileFollow.h"
#include "service/ServiceChannel.h"

#include <exception>

std::optional<std::vector<TMappingState>> TServiceLink::States() const {
    const std::optional<std::string> answer =
        AskService(m_lock.Key(), m_pid, kStatusRequest, kStatusTime);
    if (!answer)
        return std::nullopt;
    return ReadStatusText(*answer);
}

bool TServiceLink::Reload() const {
    return AskService(m_lock.Key(), m_pid, TFileFollow::kReloadRequest, kStatusTime).has_value();
}

TTakeOver TServiceLink::TakeOver() {
    // Right after a hand-over the free lock is the program's to take, so the window tries nothing
    // while that program still runs.
    if (Clock::now() < m_notBefore && ProcessRuns(m_pid))
        return TTakeOver::Following;
    try {
        if (m_lock.TryTake())
            return TTakeOver::Taken;
    } catch (const std::exception&) {
        return TTakeOver::Following; // no lock to be had: the program's channel is all there is
    }
    const std::optional<TLockHolder> holder = m_lock.Holder();
    // A program without its window holding the lock now may be a newer one, so later questions go
    // to its pid.
    if (holder && holder->Mode == TRunMode::NoWindow)
        m_pid = holder->Pid;
    if (!holder || holder->Mode == TRunMode::NoWindow)
        return TTakeOver::Following;
    m_windowPid = holder->Pid;
    return TTakeOver::ByWindow;
}
