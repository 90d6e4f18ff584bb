#pragma once
// An outbound connection to Host:Port, made and used by one thread (in the
// relay: the connection's own thread), apart from Abort().

#include "net/IdTCPConnection.h"

#include <cstdint>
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

    // Resolves Host (IdLookup::ResolveHost) and connects, blocking without a
    // limit of its own. The connect is abandoned with EIdSocketError 10053
    // when the connection's wake is signalled or, on POSIX, when watch hangs
    // up (a stop shuts it down both ways).
    void OpenConnection(TIdStackSocketHandle watch = Id_INVALID_SOCKET);
    // The same to an address that IdLookup::ResolveHost has given already.
    void OpenConnectionTo(const std::string& address,
                          TIdStackSocketHandle watch = Id_INVALID_SOCKET);

  private:
    // Opens to address, or to Host's address when it is null.
    void open(const std::string* address, TIdStackSocketHandle watch);
    void connectWatching(const std::string& address, TIdStackSocketHandle watch);
};
