// A window-less driver of the relay engine for profiling:
//   kestrana_engine_relay LISTEN_PORT TARGET_PORT
// Starts one mapping server to 127.0.0.1:TARGET_PORT and serves until
// SIGTERM or SIGINT, which stops the server (as the program's close does)
// and ends the process.

#include "engine/IdMappedPortTCP.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrana_engine_relay LISTEN_PORT TARGET_PORT\n");
        return 2;
    }
    // Every thread inherits the blocked mask; only sigwait below takes them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    auto server = std::make_unique<TIdMappedPortTCP>();
    server->SetDefaultPort(std::atoi(argv[1]));
    server->SetMappedHost("127.0.0.1");
    server->SetMappedPort(std::atoi(argv[2]));
    server->SetActive(true);
    std::printf("%d\n", server->BoundPort());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&ending, &signal);
    server.reset();
    return 0;
}
