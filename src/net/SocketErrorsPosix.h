#pragma once
// How the POSIX files of the socket layer record a failure for lastError():
// a call that fails records it before it returns. POSIX files only.

namespace sockets {

// Records the program's number code as the calling thread's last failure.
void recordFailure(int code);
// Records errno, translated, as the calling thread's last failure.
void recordErrno();

// result, after recording errno when it is the failure value.
template <typename T> T checked(T result, T failure) {
    if (result == failure)
        recordErrno();
    return result;
}

// Whether a call that gives 0 for success succeeded; records errno if not.
inline bool succeeded(int result) {
    if (result == 0)
        return true;
    recordErrno();
    return false;
}

} // namespace sockets
