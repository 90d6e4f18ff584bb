#include "EndRequest.h"

#include <csignal>
#include <pthread.h>

namespace {

sigset_t endingSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    return ending;
}

} // namespace

// Every thread inherits the blocked mask; only sigwait below takes them.
void catchEndRequests() {
    sigset_t ending = endingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

void waitForEndRequest() {
    sigset_t ending = endingSignals();
    int signal = 0;
    sigwait(&ending, &signal);
}
