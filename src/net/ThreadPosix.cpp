// Thread start on POSIX.

#include "net/Thread.h"

#include <new>
#include <pthread.h>

namespace threads {
namespace {

struct Start {
    void (*main)(void*);
    void* argument;
};

void* run(void* start) {
    const Start what = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    what.main(what.argument);
    return nullptr;
}

} // namespace

bool startDetached(void (*main)(void* argument), void* argument, size_t stackSize) {
    auto* start = new (std::nothrow) Start{main, argument};
    if (!start)
        return false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t handle;
    const int result = pthread_create(&handle, &attributes, &run, start);
    pthread_attr_destroy(&attributes);
    if (result != 0)
        delete start;
    return result == 0;
}

} // namespace threads
