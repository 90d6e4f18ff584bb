#pragma once
// One socket and its addresses. The owning thread makes, uses and closes
// it; Abort() is the one call another thread may make, and it never closes
// the socket (the number could be reused under the owner's feet).

#include "net/IdStack.h"
#include "net/SocketsOps.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class TIdSocketHandle {
  public:
    TIdSocketHandle() = default;
    ~TIdSocketHandle();
    TIdSocketHandle(const TIdSocketHandle&) = delete;
    TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

    // Endpoint settings for a listening socket: empty IP = every address.
    std::string IP;
    int32_t Port = 0;

    TIdStackSocketHandle Handle() const { return m_handle.load(std::memory_order_acquire); }
    bool HandleAllocated() const { return Handle() != Id_INVALID_SOCKET; }

    // EIdInvalidSocket when the system gives none. A socket that does not
    // block is for a connect that watches something else as well.
    void AllocateSocket(sockets::Blocking blocking = sockets::Blocking::kBlocks,
                        sockets::Family family = sockets::Family::kIPv4);
    void SetReuseAddress();                         // EIdSocketError
    void SetV6Only();                               // EIdSocketError; IPv6 sockets only
    void SetKeepAlive();                            // best effort
    void SetOOBInline();                            // best effort; urgent data stays in the stream
    void SetNoDelay();                              // best effort; no Nagle algorithm
    void Bind(const std::string& ip, int32_t port); // EIdCouldNotBindSocket / EIdSocketError
    void Listen(int backlog);                       // EIdSocketError
    // Accepts a pending connection from listener into this handle; false when
    // none was pending. Other failures raise EIdSocketError.
    bool Accept(TIdStackSocketHandle listener);
    void TakeHandle(TIdStackSocketHandle handle); // adopts a descriptor

    // The socket's pending error (the program's number, 0 for none), which
    // asking clears.
    int PendingError();

    // Owner: shut down the sending side, then close.
    void CloseSocket();
    // Owner: shut down one direction without closing.
    void ShutdownSending();
    // Any thread: shut down both ways, which fails every later send and, on
    // POSIX, wakes every wait on the socket (Winsock needs the owner's
    // TIdWake for that); the owner still closes the socket.
    void Abort();

    // The addresses of the socket (owner only). The peer's is known from the
    // accept or the connect; the local one is asked of the system only when
    // first read, since hardly anyone reads it. Empty and 0 when unknown.
    std::string PeerIP() const;
    // The peer's address, without a text made for it.
    std::optional<sockets::IpAddress> PeerAddress() const {
        return m_peer.known ? std::optional(m_peer.endpoint.address) : std::nullopt;
    }
    // The peer's endpoint as text: "127.0.0.1:80", "[::1]:5173".
    std::string PeerEndpointText() const;
    int32_t PeerPort() const { return m_peer.endpoint.port; }
    std::string LocalIP() const;
    int32_t LocalPort() const;
    void SetPeer(const sockets::Endpoint& peer);
    void ClearBindings();

  private:
    struct Address {
        sockets::Endpoint endpoint;
        bool known = false;
    };
    const Address& local() const;

    Address m_peer;
    mutable Address m_local; // read from the system at the first ask

    // m_handle is written by the owner; m_closeLock keeps a close from
    // freeing the number while Abort() is using it.
    std::atomic<TIdStackSocketHandle> m_handle{Id_INVALID_SOCKET};
    std::mutex m_closeLock;
    bool m_sendingShut = false; // owner only: the close need not shut it again
};

// The endpoint for an IP text of either family (empty: every local IPv4
// address) and a port, of which only the low 16 bits count: 65536 + p is p,
// -1 is 65535. EIdSocketError 10049 for a text that is no address.
sockets::Endpoint MakeEndpoint(const std::string& ip, int32_t port);
