#pragma once
// Ends one thread's waits in this layer from another thread: a stop wakes a
// relay whatever it waits in (a receive, a send, a connect, the wait for
// either side). On POSIX shutting a socket down both ways already wakes every
// wait on it, so Signal() has nothing to add there. Winsock (and Wine) wakes
// nothing on a shutdown, so there each wait of the owning thread also waits
// on a socket of the wake's own, which Signal() makes readable for good.
// The owner makes it and waits on it; Signal() is for any thread, as long as
// the owner keeps the wake. One file per platform: IdWakePosix.cpp,
// IdWakeWin.cpp.

#include "net/IdStack.h"

class TIdWake {
  public:
    // EIdSocketError when the system gives no socket for it.
    TIdWake();
    ~TIdWake();
    TIdWake(const TIdWake&) = delete;
    TIdWake& operator=(const TIdWake&) = delete;

    void Signal();

    // What a platform's wait adds to its list; Id_INVALID_SOCKET for none.
    TIdStackSocketHandle Handle() const { return m_socket; }

  private:
    TIdStackRef m_stack; // the socket lives no longer than the stack under it
    TIdStackSocketHandle m_socket = Id_INVALID_SOCKET;
};
