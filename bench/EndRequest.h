#pragma once
// How the console driver learns that it should end, one file per platform:
// SIGTERM or SIGINT on POSIX (EndRequestPosix.cpp), the console's Ctrl+C,
// Ctrl+Break or close on Windows (EndRequestWin.cpp).

// Main thread, before any other thread is made: every thread made later
// leaves the request to waitForEndRequest().
void catchEndRequests();
// Blocks until an end is requested.
void waitForEndRequest();
