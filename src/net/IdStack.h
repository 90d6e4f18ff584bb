#pragma once
// The process-wide network stack. Every connection and server holds a
// TIdStackRef; the stack is made by the first hold. Any thread.

#include <vector>

using TIdStackSocketHandle = int;
constexpr TIdStackSocketHandle Id_INVALID_SOCKET = -1;

class TIdStack {
  public:
    // Waits until at least one handle of the list is readable (a pending
    // connection, data, an end of stream, a reset) or timeoutMs passes; -2
    // waits without a limit. Returns the number of ready handles, 0 on time-out
    // or -1 when the wait fails; raises nothing. After a positive result the
    // list holds exactly the ready handles.
    int SelectReadable(std::vector<TIdStackSocketHandle>& list, int timeoutMs);
    // The same wait, also watching each handle of failures for an error or a
    // hang-up alone: a socket whose peer has ended its stream is readable for
    // ever, yet a reset on it must still be seen. After a positive result,
    // failures holds exactly the handles that reported one, and the result
    // counts the handles of both lists.
    int SelectReadable(std::vector<TIdStackSocketHandle>& list, int timeoutMs,
                       std::vector<TIdStackSocketHandle>& failures);

    // Number of components holding the stack (for tests).
    static int LiveComponents();

    // Made once, at the first hold; never freed, since detached connection
    // threads may still be in a wait while the process ends.
    TIdStack();
};

// A live network component's hold on the stack. Counting is thread-safe; the
// stack, once made, stays (see TIdStack()).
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

// The stack's readiness wait, usable without a hold (the relay keeps one via
// its connections).
TIdStack& GStack();
