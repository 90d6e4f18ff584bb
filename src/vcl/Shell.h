#pragma once
// Hands a web address to the desktop to open in the user's browser. Whether
// it could is not examined. Main thread only.

#include <functional>
#include <string>

void OpenWebAddress(const std::string& address);

// Tests put a recorder in place of the desktop; an empty one brings the
// desktop back.
void SetWebAddressOpener(std::function<void(const std::string&)> opener);
