#include "Budget.h"

#include <cstdlib>
#include <string_view>

namespace reliability {

const Budget& TheBudget() {
    static const Budget budget = [] {
        const char* mode = std::getenv("KESTRANA_RELIABILITY");
        Budget b{};
        b.full = mode && std::string_view(mode) == "full";
        if (b.full) {
            b.cellBytes = uint64_t{1} << 30;
            b.scaleConnections = 9000;
            b.restartCycles = 1000;
            b.quickRestartCycles = 1000;
            b.crashKills = 2000;
        } else {
            b.cellBytes = uint64_t{64} << 20;
            b.scaleConnections = UnderSanitizer() ? 500 : 1000;
            b.restartCycles = 20;
            b.quickRestartCycles = 200;
            b.crashKills = 200;
        }
        return b;
    }();
    return budget;
}

Figures& TheFigures() {
    static Figures figures;
    return figures;
}

std::string FiguresText() {
    const Figures& f = TheFigures();
    return std::string("reliability (") + TheBudget().Name() +
           "): " + std::to_string(f.bytesChecked.load()) + " bytes checked, " +
           std::to_string(f.connectionsRelayed.load()) + " connections relayed, " +
           std::to_string(f.connectionsHeld.load()) + " held at once, " +
           std::to_string(f.faultCases.load()) + " fault cases, " +
           std::to_string(f.restartCycles.load()) + " stop-start cycles, " +
           std::to_string(f.crashKills.load()) + " killed saves (" +
           std::to_string(f.crashKillsMidSave.load()) + " during a save)";
}

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace reliability
