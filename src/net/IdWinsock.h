#pragma once
// What the Windows stack asks of the system when it is made and freed,
// replaceable by tests so that a library that cannot be loaded and a
// start-up that fails can be shown. Windows only; the controlling thread,
// while no network component lives.

#include <functional>
#include <string>

namespace IdWinsock {

struct TStartup {
    // The library whose entry points the stack looks up by name; the calls
    // that it lacks (WSAPoll, getaddrinfo) come from ws2_32.dll.
    std::string library = "wsock32.dll";
    // In place of the library's WSAStartup: 0, or the number it fails with.
    std::function<int()> startup;
    // In place of the library's WSACleanup.
    std::function<void()> cleanup;
};

// Makes startup the one that the next stack uses; returns the one replaced.
TStartup Replace(TStartup startup);
// The one that the next stack uses (IdWinsock.cpp keeps it).
TStartup Current();

} // namespace IdWinsock
