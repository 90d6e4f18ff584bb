#pragma once
// The window's share of the mapping file's lock: one window per file, so
// that two windows never save over each other's edits. Main thread only,
// before the main form reads the file.

#include "service/InstanceLock.h"
#include "vcl/Application.h"

#include <ostream>

// Takes the lock for the window: true when the window goes on, holding the
// lock, or without it when the lock cannot be had at all (said on the
// stream). False when another program holds the file: that is said in the
// application's message box (which an end request dismisses, as the user's
// OK does), and a window that holds it is brought to the front; the program
// then ends with exit code 0 without reading or saving the file.
bool TakeLockForWindow(TApplication& application, TInstanceLock& lock, std::ostream& lines);
