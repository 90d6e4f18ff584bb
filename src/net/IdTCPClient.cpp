#include "net/IdTCPClient.h"

#include "net/IdException.h"
#include "net/IdResolveHost.h"

void TIdTCPClient::OpenConnection(TIdStackSocketHandle watch) {
    open(nullptr, watch);
}

void TIdTCPClient::OpenConnectionTo(const std::string& address, TIdStackSocketHandle watch) {
    open(&address, watch);
}

void TIdTCPClient::open(const std::string* address, TIdStackSocketHandle watch) {
    if (m_socket.HandleAllocated())
        throw EIdAlreadyConnected();
    resetState();
    m_socket.AllocateSocket(sockets::Blocking::kDoesNotBlock);
    try {
        // A bind to every local address and port 0 is what connect() does by
        // itself; only a given address needs the call. The system still
        // chooses the local port, but at connect time (where it can), so
        // that ports in TIME_WAIT towards other targets do not run the range
        // dry.
        if (!BoundIP.empty()) {
            (void)sockets::setBindAddressNoPort(SocketHandle()); // a saving, where it works
            m_socket.Bind(BoundIP, 0);
        }
        const std::string resolved = address ? *address : IdLookup::ResolveHost(Host);
        if (!UseNagle)
            m_socket.SetNoDelay();
        if (KeepAlive)
            m_socket.SetKeepAlive();
        if (OOBInline)
            m_socket.SetOOBInline();
        connectWatching(resolved, watch);
    } catch (...) {
        try {
            CloseConnection();
        } catch (...) {
        }
        throw;
    }
}

void TIdTCPClient::connectWatching(const std::string& address, TIdStackSocketHandle watch) {
    const sockets::Endpoint target = MakeEndpoint(address, Port);
    if (!sockets::connect(SocketHandle(), target, watch, wakeHandle()))
        RaiseLastSocketError();
    m_socket.SetPeer(target);
}
