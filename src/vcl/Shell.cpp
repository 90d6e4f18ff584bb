#include "vcl/Shell.h"

#include "vcl/Native.h"

namespace {

std::function<void(const std::string&)> g_opener;

} // namespace

void OpenWebAddress(const std::string& address) {
    if (g_opener)
        g_opener(address);
    else
        NativeOpenWebAddress(address);
}

void SetWebAddressOpener(std::function<void(const std::string&)> opener) {
    g_opener = std::move(opener);
}
