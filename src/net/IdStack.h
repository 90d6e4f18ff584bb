#pragma once
// The process-wide network stack: the system's socket library, made ready
// when the first network component is made and released when the last one is
// freed (on Windows: Winsock loaded and started, then cleaned up). Every
// connection, server and wake holds a TIdStackRef. Any thread.

#include "net/SocketsOps.h"

#include <vector>

// The system's handle of a socket (the socket layer's own type), and no socket.
using TIdStackSocketHandle = sockets::Socket;
constexpr TIdStackSocketHandle Id_INVALID_SOCKET = sockets::kInvalidSocket;

class TIdStack {
  public:
    // A SelectReadable that waits without a limit.
    static constexpr int kWaitForever = -2;

    // Waits until at least one handle of the list is readable (a pending
    // connection, data, an end of stream, a reset) or timeoutMs passes (or
    // never, with kWaitForever). Returns the number of ready handles, 0 on
    // time-out or -1 when the wait fails; raises nothing. After a positive
    // result the list holds exactly the ready handles.
    int SelectReadable(std::vector<TIdStackSocketHandle>& list, int timeoutMs);
    // The same wait, also watching each handle of failures for an error alone
    // (on POSIX a hang-up too): a socket whose peer has ended its stream is
    // readable for ever, yet a reset on it must still be seen. It also ends,
    // with 0, when the wake whose Handle() is wake is signalled. After a
    // positive result, failures holds exactly the handles that reported one,
    // and the result counts the handles of both lists.
    int SelectReadable(std::vector<TIdStackSocketHandle>& list, int timeoutMs,
                       std::vector<TIdStackSocketHandle>& failures,
                       TIdStackSocketHandle wake = Id_INVALID_SOCKET);

    // Number of components holding the stack (for tests).
    static int LiveComponents();

  private:
    friend class TIdStackRef;
    TIdStack();  // makes the socket library ready; may raise
    ~TIdStack(); // releases it
};

// A live network component's hold on the stack: the first hold makes the
// stack (raising what its making raises), the last one frees it. Any thread.
class TIdStackRef {
  public:
    TIdStackRef();
    ~TIdStackRef();
    TIdStackRef(const TIdStackRef&) = delete;
    TIdStackRef& operator=(const TIdStackRef&) = delete;

    TIdStack& operator*() const { return *m_stack; }
    TIdStack* operator->() const { return m_stack; }

  private:
    TIdStack* m_stack;
};

// The stack, for a caller that holds it (a relay through its connections).
TIdStack& GStack();
