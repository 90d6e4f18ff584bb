#include "net/IdSocketHandle.h"

#include "net/IdAddressText.h"
#include "net/IdException.h"
#include "net/IdSocketErrors.h"

sockets::Endpoint MakeEndpoint(const std::string& ip, int32_t port) {
    sockets::Endpoint endpoint;
    endpoint.port = static_cast<uint16_t>(port & 0xFFFF);
    if (!ip.empty()) {
        const auto address = IdLookup::ParseAddress(ip);
        if (!address)
            RaiseSocketError(IdErrors::kEADDRNOTAVAIL);
        endpoint.address = *address;
    }
    return endpoint;
}

TIdSocketHandle::~TIdSocketHandle() {
    CloseSocket();
}

void TIdSocketHandle::AllocateSocket(sockets::Blocking blocking, sockets::Family family) {
    CloseSocket();
    const TIdStackSocketHandle s = sockets::createTcp(blocking, family);
    if (s == Id_INVALID_SOCKET)
        throw EIdInvalidSocket();
    ClearBindings();
    m_handle.store(s, std::memory_order_release);
}

void TIdSocketHandle::SetReuseAddress() {
    if (!sockets::setReuseAddress(Handle()))
        RaiseLastSocketError();
}

void TIdSocketHandle::SetV6Only() {
    if (!sockets::setV6Only(Handle()))
        RaiseLastSocketError();
}

// The three options are best effort: a socket without one still relays.
void TIdSocketHandle::SetKeepAlive() {
    (void)sockets::setKeepAlive(Handle());
}

void TIdSocketHandle::SetOOBInline() {
    (void)sockets::setOOBInline(Handle());
}

void TIdSocketHandle::SetNoDelay() {
    (void)sockets::setNoDelay(Handle());
}

void TIdSocketHandle::Bind(const std::string& ip, int32_t port) {
    if (!sockets::bind(Handle(), MakeEndpoint(ip, port))) {
        const int code = sockets::lastError();
        if (code == IdErrors::kEADDRINUSE)
            throw EIdCouldNotBindSocket();
        RaiseSocketError(code);
    }
    local(); // a server reads the port it listens on from here
}

// A pending connection can vanish between the wait and the accept; a
// blocking accept would then hold the listener until the next client, so
// the listening socket does not block.
void TIdSocketHandle::Listen(int backlog) {
    if (!sockets::listen(Handle(), backlog))
        RaiseLastSocketError();
}

bool TIdSocketHandle::Accept(TIdStackSocketHandle listener) {
    sockets::Endpoint peer;
    const TIdStackSocketHandle s = sockets::accept(listener, peer);
    if (s == Id_INVALID_SOCKET) {
        // Nothing pending after all (the client gave up, or the listening
        // socket was shut down by a stop).
        const int code = sockets::lastError();
        if (code == IdErrors::kEWOULDBLOCK || code == IdErrors::kEINVAL)
            return false;
        RaiseSocketError(code);
    }
    TakeHandle(s);
    SetPeer(peer);
    return true;
}

void TIdSocketHandle::TakeHandle(TIdStackSocketHandle handle) {
    CloseSocket();
    ClearBindings();
    m_handle.store(handle, std::memory_order_release);
}

// A failed question is itself the socket's failure.
int TIdSocketHandle::PendingError() {
    int error = 0;
    if (!sockets::pendingError(Handle(), error))
        return sockets::lastError();
    return error;
}

void TIdSocketHandle::CloseSocket() {
    TIdStackSocketHandle s;
    {
        std::lock_guard lock(m_closeLock);
        s = m_handle.exchange(Id_INVALID_SOCKET, std::memory_order_acq_rel);
    }
    if (s == Id_INVALID_SOCKET)
        return;
    if (!m_sendingShut)
        sockets::shutdownSending(s);
    m_sendingShut = false;
    sockets::close(s);
}

void TIdSocketHandle::ShutdownSending() {
    const TIdStackSocketHandle s = Handle();
    if (s != Id_INVALID_SOCKET && !m_sendingShut)
        m_sendingShut = sockets::shutdownSending(s);
}

void TIdSocketHandle::Abort() {
    std::lock_guard lock(m_closeLock);
    const TIdStackSocketHandle s = Handle();
    if (s != Id_INVALID_SOCKET)
        sockets::shutdownBoth(s);
}

std::string TIdSocketHandle::PeerIP() const {
    return m_peer.known ? IdLookup::AddressText(m_peer.endpoint.address) : std::string();
}

std::string TIdSocketHandle::PeerEndpointText() const {
    return m_peer.known ? IdLookup::EndpointText(m_peer.endpoint) : std::string(":0");
}

std::string TIdSocketHandle::LocalIP() const {
    return local().known ? IdLookup::AddressText(m_local.endpoint.address) : std::string();
}

int32_t TIdSocketHandle::LocalPort() const {
    return local().endpoint.port;
}

const TIdSocketHandle::Address& TIdSocketHandle::local() const {
    sockets::Endpoint endpoint;
    if (!m_local.known && HandleAllocated() && sockets::localEndpoint(Handle(), endpoint))
        m_local = {endpoint, true};
    return m_local;
}

void TIdSocketHandle::SetPeer(const sockets::Endpoint& peer) {
    m_peer = {peer, true};
}

void TIdSocketHandle::ClearBindings() {
    m_peer = {};
    m_local = {};
}
