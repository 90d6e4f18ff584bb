#pragma once
// An outbound connection to Host:Port, made and used by one thread (in the
// relay: the connection's own thread), apart from Abort().

#include "net/IdTCPConnection.h"

#include <cstdint>
#include <string>
#include <vector>

// An outbound connection to Host:Port.
class TIdTCPClient : public TIdTCPConnection {
  public:
    std::string Host;
    int32_t Port = 0;
    std::string BoundIP; // empty: every local address
    bool UseNagle = true;
    bool KeepAlive = false;
    bool OOBInline = false; // urgent data stays in the stream, in its place

    // How long an address that neither answers nor fails has before the next
    // address of the target is tried beside it (RFC 8305's connection
    // attempt delay).
    static constexpr int kNextAddressDelayMs = 250;

    // Resolves Host (IdLookup::ResolveHostAll) and connects to its addresses
    // as OpenConnectionToAny does. The connect is abandoned with
    // EIdSocketError 10053 when the connection's wake is signalled or, on
    // POSIX, when watch hangs up (a stop shuts it down both ways).
    void OpenConnection(TIdStackSocketHandle watch = Id_INVALID_SOCKET);
    // The same to an address that IdLookup::ResolveHost has given already.
    void OpenConnectionTo(const std::string& address,
                          TIdStackSocketHandle watch = Id_INVALID_SOCKET);
    // Connects to the first of addresses that accepts. One address is waited
    // for without a limit of its own. Of several, each is tried in turn: one
    // that is refused or unreachable moves on to the next at once, and one
    // that has neither answered nor failed after kNextAddressDelayMs gets
    // the next one started beside it. The first to connect is kept and the
    // others are closed before this returns. When every one fails, the
    // error is the last address's.
    void OpenConnectionToAny(const std::vector<sockets::IpAddress>& addresses,
                             TIdStackSocketHandle watch = Id_INVALID_SOCKET);

  private:
    void open(const std::vector<sockets::IpAddress>* addresses, TIdStackSocketHandle watch);
    void connectOne(const sockets::Endpoint& target, TIdStackSocketHandle watch);
    void race(const std::vector<sockets::IpAddress>& addresses, TIdStackSocketHandle watch);
    void setOptions();
};
