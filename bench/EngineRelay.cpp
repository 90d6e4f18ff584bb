// A window-less driver of the relay engine for profiling:
//   kestrana_engine_relay LISTEN_PORT TARGET_PORT
// Starts one mapping server to 127.0.0.1:TARGET_PORT and serves until
// SIGTERM or SIGINT (on Windows the console's Ctrl+C, Ctrl+Break or close),
// which stops the server (as the program's close does) and ends the process.

#include "EndRequest.h"
#include "engine/IdMappedPortTCP.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrana_engine_relay LISTEN_PORT TARGET_PORT\n");
        return 2;
    }
    catchEndRequests();

    auto server = std::make_unique<TIdMappedPortTCP>();
    server->SetDefaultPort(std::atoi(argv[1]));
    server->SetMappedHost("127.0.0.1");
    server->SetMappedPort(std::atoi(argv[2]));
    server->SetActive(true);
    std::printf("%d\n", server->BoundPort());
    std::fflush(stdout);

    waitForEndRequest();
    server.reset();
    return 0;
}
