#pragma once
// A TCP connection over one socket: receive, send, close. Used by the one
// thread that owns it, apart from Abort(), which any thread may call.

#include "net/IdSocketHandle.h"
#include "net/IdStack.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

class TIdTCPServer;
class TIdWake;

class TIdTCPConnection {
  public:
    static constexpr int kDefaultBufferSize = 32768;

    TIdTCPConnection();
    virtual ~TIdTCPConnection();
    TIdTCPConnection(const TIdTCPConnection&) = delete;
    TIdTCPConnection& operator=(const TIdTCPConnection&) = delete;

    TIdSocketHandle& Socket() { return m_socket; }
    // The descriptor while the socket is open, else Id_INVALID_SOCKET.
    TIdStackSocketHandle SocketHandle() const { return m_socket.Handle(); }

    // The socket is open and no end of stream or close has been seen. Asks
    // nothing of the network.
    bool IsConnected() const;

    // If the socket is open: shut down its sending side, close it, mark the
    // connection closed. Nothing otherwise. Owner only.
    void CloseConnection();

    // Any thread: mark the connection closed and shut its socket down both
    // ways, so that the owner's sends fail and, on POSIX, its waits wake
    // (elsewhere the owner's wake does that). The owner closes the socket.
    void Abort();

    // Owner, before the first wait: every wait of this connection (a
    // receive, a send, a connect) also ends when wake is signalled.
    void WakeWith(const TIdWake* wake) { m_wake = wake; }

    // What a receive that meets the end of the stream does with the socket:
    // close it, or keep it open (so that the other direction can still be
    // sent), marking only the read side ended.
    enum class TAtEndOfStream { kClose, kKeepOpen };

    // One receive of up to RecvBufferSize bytes (after waiting for
    // readability); an end of stream closes the socket and gives "".
    std::string ReadAvailable();
    // The same receive into a caller's area of size bytes; the result views it.
    std::string_view ReadAvailableInto(char* area, int size,
                                       TAtEndOfStream atEnd = TAtEndOfStream::kClose);
    bool ReadEnded() const { return m_readEnded; }
    // The same receive, moved into a pipe (pipeIn: its write end) without a
    // copy through user memory. Returns the count moved. 0 is no proof of an
    // end of stream, since a splice also stops at an urgent mark while data
    // is queued; a plain receive tells the two apart, and nothing is marked.
    size_t ReadAvailableIntoPipe(int pipeIn, int size);

    // Sends every byte, blocking as long as that takes. "" returns at once.
    void SendAll(std::string_view bytes);
    // Sends count bytes that wait in a pipe (pipeOut: its read end), with
    // the checks and failures of SendAll.
    void SendAllFromPipe(int pipeOut, size_t count);

    // Owner: raise the socket's pending error (a reset, a failed keep-alive)
    // as EIdSocketError; nothing when it has none.
    void RaisePendingError();

    // Owner: pass an end of stream on to the peer, keep the socket open.
    void ShutdownSending();

    int RecvBufferSize = kDefaultBufferSize;
    int SendBufferSize = kDefaultBufferSize;

  protected:
    void resetState();
    // After a receive of received bytes (recv or splice): an end of stream
    // or a failure, as ReadAvailableInto reports them.
    void receivedNothing(long received, TAtEndOfStream atEnd);
    // After a send that moved nothing: the failure as SendAll reports it.
    void sentNothing(long sent);
    void waitReadable();
    // The socket of the wake given to WakeWith, or Id_INVALID_SOCKET.
    TIdStackSocketHandle wakeHandle() const;

    TIdSocketHandle m_socket;
    std::atomic<bool> m_closed{false}; // written by the owner and by Abort()
    bool m_readEnded = false;
    const TIdWake* m_wake = nullptr; // owner only

  private:
    TIdStackRef m_stack;
    std::unique_ptr<char[]> m_recvArea; // made at the first ReadAvailable
    std::string m_inputBuffer;
};

// The accepted side of a server's connection.
class TIdTCPServerConnection : public TIdTCPConnection {
  public:
    explicit TIdTCPServerConnection(TIdTCPServer* server) : m_server(server) {}
    TIdTCPServer* Server() const { return m_server; }

  private:
    TIdTCPServer* m_server;
};
