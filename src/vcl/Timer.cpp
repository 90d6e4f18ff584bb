#include "vcl/Timer.h"

#include "vcl/Forms.h"
#include "vcl/Native.h"

TTimer::TTimer(TForm& form)
    : m_application(form.Application()), m_native(MakeNativeTimer([this] { tick(); })) {
    form.Adopt(this);
}

TTimer::~TTimer() = default;

void TTimer::SetInterval(int milliseconds) {
    m_interval = milliseconds;
    if (m_enabled)
        m_native->Start(m_interval);
}

void TTimer::SetEnabled(bool enabled) {
    m_enabled = enabled;
    if (enabled)
        m_native->Start(m_interval);
    else
        m_native->Stop();
}

// An event handler like the others: what it raises goes to the error
// display, never through the system's dispatch. A handler that shows a box
// runs a loop of its own, in which the next ticks come: they are left out
// instead of running inside it.
void TTimer::tick() {
    if (!m_enabled || m_ticking || !OnTimer)
        return;
    m_ticking = true;
    m_application.RunHandler(OnTimer);
    m_ticking = false;
}
