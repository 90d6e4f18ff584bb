#pragma once
// An outbound connection to Host:Port, made and used by one thread (in the
// relay: the connection's own thread), apart from Abort().

#include "net/IdTCPConnection.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// An outbound connection to Host:Port.
class TIdTCPClient : public TIdTCPConnection {
  public:
    std::string Host;
    int32_t Port = 0;
    std::string BoundIP; // empty: every local address
    bool UseNagle = true;
    bool KeepAlive = false;
    bool OOBInline = false; // urgent data stays in the stream, in its place

    // Resolves Host and connects, blocking without a limit of its own. When
    // watch is a descriptor, a hang-up or error on it (a stop shuts it down
    // both ways) abandons the connect with EIdSocketError 10053.
    void OpenConnection(TIdStackSocketHandle watch = Id_INVALID_SOCKET);
    // The same to an address that ResolveHost has given already.
    void OpenConnectionTo(const std::string& address,
                          TIdStackSocketHandle watch = Id_INVALID_SOCKET);

    // "LOCALHOST" in any case gives 127.0.0.1 without a lookup; a dotted quad
    // is used as it stands; the empty host is this machine (the address of
    // its own name, else 127.0.0.1); anything else goes to the layer's lookup
    // (IdLookup).
    static std::string ResolveHost(const std::string& host);
    static bool IsDottedQuad(const std::string& text);
    static std::optional<std::array<int, 4>> ParseDottedQuad(const std::string& text);

  private:
    // Opens to address, or to Host's address when it is null.
    void open(const std::string* address, TIdStackSocketHandle watch);
    void connectWatching(const std::string& address, TIdStackSocketHandle watch);
};
