// The Win32 face of the timer: a timer of the thread (SetTimer without a
// window), whose WM_TIMER every message loop dispatches to its procedure, a
// message box's too. The procedure finds its timer by the system's id.

#include "vcl/Native.h"

#include <windows.h>

#include <map>

namespace {

class TWin32Timer;

// The main thread's running timers by their ids.
std::map<UINT_PTR, TWin32Timer*>& runningTimers() {
    static std::map<UINT_PTR, TWin32Timer*> timers;
    return timers;
}

class TWin32Timer : public TNativeTimer {
  public:
    explicit TWin32Timer(std::function<void()> tick) : m_tick(std::move(tick)) {}
    ~TWin32Timer() override { Stop(); }
    TWin32Timer(const TWin32Timer&) = delete;
    TWin32Timer& operator=(const TWin32Timer&) = delete;

    void Start(int interval) override {
        Stop();
        m_id = SetTimer(nullptr, 0, static_cast<UINT>(interval), &TWin32Timer::elapsed);
        if (m_id)
            runningTimers()[m_id] = this;
    }
    void Stop() override {
        if (!m_id)
            return;
        KillTimer(nullptr, m_id);
        runningTimers().erase(m_id);
        m_id = 0;
    }

  private:
    static void CALLBACK elapsed(HWND, UINT, UINT_PTR id, DWORD) {
        const auto found = runningTimers().find(id);
        if (found != runningTimers().end())
            found->second->m_tick();
    }

    std::function<void()> m_tick;
    UINT_PTR m_id = 0;
};

} // namespace

std::unique_ptr<TNativeTimer> MakeNativeTimer(std::function<void()> tick) {
    return std::make_unique<TWin32Timer>(std::move(tick));
}
