#include "vcl/EndSignals.h"

#include "rtl/SessionEndWin.h"

// The list is saved inside the end of the session, before the process may
// be ended.
struct TEndSignals::Platform {
    explicit Platform(std::function<void()> onEnd)
        : window("KestranaEndSignals", std::move(onEnd)) {}
    rtl::TSessionEndWindow window;
};

TEndSignals::TEndSignals(std::function<void()> onEnd)
    : m_platform(std::make_unique<Platform>(std::move(onEnd))) {}

TEndSignals::~TEndSignals() = default;
