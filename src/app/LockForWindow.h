#pragma once
// The window's share of the mapping file's lock: one window per file, so
// that two windows never save over each other's edits, and a window beside
// the program without its window drives that program's mappings instead of
// running its own. Main thread only, before the main form reads the file.

#include "service/InstanceLock.h"
#include "vcl/Application.h"

#include <ostream>
#include <string>

enum class TWindowStart {
    Alone,         // the window runs the mappings itself
    BesideService, // a program without its window holds the file and runs them
    End,           // another window holds the file: this program ends
    Failed,        // the lock cannot be had: this program ends with exit code 1
};

// The box's text when the window starts beside a program without its window.
std::string BesideServiceText();
// The box's text when that program has ended and the window runs the
// mappings from then on.
std::string ServiceEndedText();
// The box's text when that program has ended and another window has taken
// the file: this one closes.
std::string OtherWindowText();

// Takes the lock for the window: Alone when the window goes on holding the
// lock; Failed when the lock cannot be had at all, which is said on the
// stream and in the box, so that the window never runs unlocked beside
// another program on the file. When a program without its window holds the file, that is said
// once in the application's message box, and the window goes on beside it
// (BesideService), without the lock. When a window holds it, that is said in
// the box, the window is brought to the front, and the program then ends
// with exit code 0 without reading or saving the file (End); so does an end
// request that dismisses either box, since it comes before the window.
TWindowStart TakeLockForWindow(TApplication& application, TInstanceLock& lock, std::ostream& lines);
