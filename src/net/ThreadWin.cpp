// Thread start on Windows, through the C run time (_beginthreadex), so that
// the run time's own per-thread state is made and freed with the thread.

#include "net/Thread.h"

#include <climits>
#include <new>
#include <process.h>
#include <windows.h>

namespace threads {
namespace {

struct Start {
    void (*main)(void*);
    void* argument;
};

unsigned __stdcall run(void* start) {
    const Start what = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    what.main(what.argument);
    return 0;
}

} // namespace

// STACK_SIZE_PARAM_IS_A_RESERVATION: the size reserves the stack's address
// range, and pages are committed only as the thread touches them (without
// the flag the whole size would be committed at once). The handle is closed
// at once: the thread is joined by nobody, and ends on its own.
bool startDetached(void (*main)(void* argument), void* argument, size_t stackSize) {
    if (stackSize > UINT_MAX)
        return false;
    auto* start = new (std::nothrow) Start{main, argument};
    if (!start)
        return false;
    const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), &run, start,
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        delete start;
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}

} // namespace threads
