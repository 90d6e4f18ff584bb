#pragma once
// What each face of the test driver provides beside the driver's own calls.

#include <chrono>
#include <functional>

namespace desktop_testing {

// Sets the face up for tests without a display; called before the
// application object is made.
void PrepareHeadless();

// Calls the action from the message loop every period for as long as it
// returns true. The action may run a modal loop of its own.
void Repeat(std::chrono::milliseconds period, std::function<bool()> action);

} // namespace desktop_testing
