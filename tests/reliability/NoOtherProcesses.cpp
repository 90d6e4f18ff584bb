// Where the suite runs without its other processes (Windows): the scale
// test's load peer and the crash test's saver, and the tests that start
// them, are POSIX programs.

#include "Peers.h"

namespace reliability {

std::optional<int> PlayOtherProcess(int, char**) {
    return std::nullopt;
}

} // namespace reliability
