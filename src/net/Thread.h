#pragma once
// The start of a thread that nobody joins, behind one small interface with a
// file per platform: ThreadPosix.cpp (pthreads) and ThreadWin.cpp (the C run
// time's _beginthreadex). Any thread.

#include <cstddef>

namespace threads {

// Starts a thread that runs main(argument) on a stack of stackSize bytes and
// ends on its own: nothing joins it, and what it leaves the system frees. On
// Windows stackSize is the stack's reservation, of which only what the
// thread touches is committed. False, with nothing started, when the system
// cannot make the thread.
bool startDetached(void (*main)(void* argument), void* argument, size_t stackSize);

} // namespace threads
