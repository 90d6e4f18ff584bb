#pragma once
// A running mapping to host:port, listening on a port of the system's
// choosing. Header-only: the programs that include it link the engine.

#include "engine/IdMappedPortTCP.h"

#include <cstdint>
#include <string>

namespace testing_support {

struct Mapping {
    TIdMappedPortTCP server;
    Mapping(const std::string& host, int32_t port) {
        server.SetMappedHost(host);
        server.SetMappedPort(port);
        server.SetActive(true);
    }
    uint16_t Port() const { return static_cast<uint16_t>(server.BoundPort()); }
};

} // namespace testing_support
