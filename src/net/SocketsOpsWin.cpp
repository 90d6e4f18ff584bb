// The network layer's system calls on Windows: Winsock, taken from
// wsock32.dll (and, for what that library lacks, ws2_32.dll), both loaded
// when the stack is made, their entry points looked up by name.
//
// Every connection socket is non-blocking here, and a call that would block
// waits in WSAPoll on the socket and on the calling thread's wake (TIdWake):
// Winsock wakes no wait on a shutdown, so a stop needs a way of its own to
// end a receive, a send or a connect that waits. Error numbers are Winsock's
// own, which are the program's.

#include "net/SocketsOps.h"

#include "net/IdException.h"
#include "net/IdHostLookup.h"
#include "net/IdSocketErrors.h"
#include "net/IdWake.h"
#include "net/IdWinsock.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// Windows' own header after Winsock's.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <mutex>

namespace {

// The entry points, looked up by name when the stack is made.
struct Winsock {
    HMODULE library = nullptr;
    HMODULE ws2 = nullptr;
    decltype(&::WSAStartup) WSAStartup = nullptr;
    decltype(&::WSACleanup) WSACleanup = nullptr;
    decltype(&::WSAGetLastError) WSAGetLastError = nullptr;
    decltype(&::WSASetLastError) WSASetLastError = nullptr;
    decltype(&::socket) socket = nullptr;
    decltype(&::closesocket) closesocket = nullptr;
    decltype(&::shutdown) shutdown = nullptr;
    decltype(&::setsockopt) setsockopt = nullptr;
    decltype(&::getsockopt) getsockopt = nullptr;
    decltype(&::ioctlsocket) ioctlsocket = nullptr;
    decltype(&::bind) bind = nullptr;
    decltype(&::listen) listen = nullptr;
    decltype(&::accept) accept = nullptr;
    decltype(&::connect) connect = nullptr;
    decltype(&::getsockname) getsockname = nullptr;
    decltype(&::recv) recv = nullptr;
    decltype(&::send) send = nullptr;
    decltype(&::select) select = nullptr;
    decltype(&::gethostname) gethostname = nullptr;
    decltype(&::WSAPoll) WSAPoll = nullptr;
    decltype(&::getaddrinfo) getaddrinfo = nullptr;
    decltype(&::freeaddrinfo) freeaddrinfo = nullptr;
};

// Filled by startup() and emptied by cleanup(), both under the stack's own
// lock; every other call comes from a holder of the stack, in between.
Winsock gWinsock;

const Winsock& ws() {
    return gWinsock;
}

std::mutex gStartupLock;
IdWinsock::TStartup gStartup;   // guarded by gStartupLock
std::function<void()> gCleanup; // the clean-up of the stack made last, if replaced

template <typename Function> bool find(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return function != nullptr;
}

// Looks every entry point up; false when one is missing.
bool findEntryPoints(Winsock& w) {
    return find(w.library, "WSAStartup", w.WSAStartup) &&
           find(w.library, "WSACleanup", w.WSACleanup) &&
           find(w.library, "WSAGetLastError", w.WSAGetLastError) &&
           find(w.library, "WSASetLastError", w.WSASetLastError) &&
           find(w.library, "socket", w.socket) && find(w.library, "closesocket", w.closesocket) &&
           find(w.library, "shutdown", w.shutdown) && find(w.library, "setsockopt", w.setsockopt) &&
           find(w.library, "getsockopt", w.getsockopt) &&
           find(w.library, "ioctlsocket", w.ioctlsocket) && find(w.library, "bind", w.bind) &&
           find(w.library, "listen", w.listen) && find(w.library, "accept", w.accept) &&
           find(w.library, "connect", w.connect) && find(w.library, "getsockname", w.getsockname) &&
           find(w.library, "recv", w.recv) && find(w.library, "send", w.send) &&
           find(w.library, "select", w.select) && find(w.library, "gethostname", w.gethostname) &&
           find(w.ws2, "WSAPoll", w.WSAPoll) && find(w.ws2, "getaddrinfo", w.getaddrinfo) &&
           find(w.ws2, "freeaddrinfo", w.freeaddrinfo);
}

void unload(Winsock& w) {
    if (w.ws2)
        FreeLibrary(w.ws2);
    if (w.library)
        FreeLibrary(w.library);
    w = Winsock{};
}

sockaddr_in toAddress(const sockets::Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = static_cast<u_short>((endpoint.port >> 8) | ((endpoint.port & 0xFF) << 8));
    const uint32_t a = endpoint.address;
    address.sin_addr.s_addr = static_cast<u_long>(((a & 0xFF) << 24) | ((a & 0xFF00) << 8) |
                                                  ((a >> 8) & 0xFF00) | (a >> 24));
    return address;
}

sockets::Endpoint fromAddress(const sockaddr_in& address) {
    const auto* port = reinterpret_cast<const unsigned char*>(&address.sin_port);
    const auto* ip = reinterpret_cast<const unsigned char*>(&address.sin_addr);
    return {(uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) | (uint32_t{ip[2]} << 8) | ip[3],
            static_cast<uint16_t>((port[0] << 8) | port[1])};
}

// FD_ISSET without its helper, which only ws2_32.dll's import library has.
bool inSet(const fd_set& set, SOCKET s) {
    for (u_int i = 0; i < set.fd_count; ++i)
        if (set.fd_array[i] == s)
            return true;
    return false;
}

void notInherited(SOCKET s) {
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

bool setNonBlocking(SOCKET s, bool on) {
    u_long value = on ? 1 : 0;
    return ws().ioctlsocket(s, FIONBIO, &value) == 0;
}

bool setBoolOption(SOCKET s, int level, int option) {
    BOOL on = TRUE;
    return ws().setsockopt(s, level, option, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

// A peer's end of stream shows in WSAPoll as a hang-up that never clears (on
// Windows and under Wine alike): a wait in WSAPoll on such a socket for
// anything but its data ends at once, for as long as the socket lives. So a
// socket is never waited on for room or for a failure alone in WSAPoll; a
// wait that must learn of a failure that nothing else reports looks again at
// the latest after this long.
constexpr int kFailureCheckMs = 250;

// Waits until s is readable (data, an end of stream, a failure), or for the
// wake. True when s is ready; false when woken (the last error is then
// 10058, as a socket that a stop shut down reports it) or when the wait
// failed.
bool waitReadable(SOCKET s, const TIdWake* wake) {
    WSAPOLLFD fds[2] = {{s, POLLRDNORM, 0},
                        {wake ? wake->Handle() : INVALID_SOCKET, POLLRDNORM, 0}};
    const ULONG count = wake && wake->Handle() != INVALID_SOCKET ? 2 : 1;
    for (;;) {
        if (ws().WSAPoll(fds, count, -1) < 0)
            return false;
        if (count == 2 && fds[1].revents != 0) {
            ws().WSASetLastError(IdErrors::kESHUTDOWN);
            return false;
        }
        if (fds[0].revents != 0)
            return true;
    }
}

// Waits until s can take data, or for the wake (false, 10058, as above).
// select's write set reports room alone, whatever the peer has ended, where
// WSAPoll would report the peer's end of stream at once and for ever. The
// write set says nothing of a failure, so the wait also ends after a while:
// the caller's next send then fails, or finds no room and waits again.
bool waitWritable(SOCKET s, const TIdWake* wake) {
    const SOCKET wakeSocket = wake ? wake->Handle() : INVALID_SOCKET;
    fd_set room, woken;
    FD_ZERO(&room);
    FD_ZERO(&woken);
    FD_SET(s, &room);
    if (wakeSocket != INVALID_SOCKET)
        FD_SET(wakeSocket, &woken);
    timeval limit{0, kFailureCheckMs * 1000};
    if (ws().select(0, &woken, &room, nullptr, &limit) < 0)
        return false;
    if (wakeSocket != INVALID_SOCKET && inSet(woken, wakeSocket)) {
        ws().WSASetLastError(IdErrors::kESHUTDOWN);
        return false;
    }
    return true;
}

} // namespace

namespace IdWinsock {

TStartup Replace(TStartup startup) {
    std::lock_guard lock(gStartupLock);
    std::swap(gStartup, startup);
    return startup;
}

} // namespace IdWinsock

namespace sockets {

void startup() {
    IdWinsock::TStartup how;
    {
        std::lock_guard lock(gStartupLock);
        how = gStartup;
    }
    Winsock w;
    w.library = LoadLibraryA(how.library.c_str());
    w.ws2 = w.library ? LoadLibraryA("ws2_32.dll") : nullptr;
    if (!w.library || !w.ws2 || !findEntryPoints(w)) {
        unload(w);
        throw EIdStackCanNotLoadWinsock(how.library);
    }
    // Version 2.2: WSAPoll and getaddrinfo are calls of Winsock 2.
    WSADATA data;
    const int failed = how.startup ? how.startup() : w.WSAStartup(MAKEWORD(2, 2), &data);
    if (failed != 0) {
        unload(w);
        throw EIdStackInitializationFailed();
    }
    gWinsock = w;
    gCleanup = how.cleanup;
}

void cleanup() {
    if (gCleanup)
        gCleanup();
    else if (gWinsock.WSACleanup)
        gWinsock.WSACleanup();
    gCleanup = nullptr;
    unload(gWinsock);
}

int lastError() {
    return ws().WSAGetLastError();
}

int fromSystemError(int code) {
    return code; // Winsock's numbers are the program's
}

int fromLookupError(int result, int) {
    return result;
}

Socket createTcp(bool nonBlocking) {
    SOCKET s = ws().socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        notInherited(s);
        if (nonBlocking)
            setNonBlocking(s, true);
    }
    return s;
}

void close(Socket s) {
    ws().closesocket(s);
}

bool shutdownSending(Socket s) {
    return ws().shutdown(s, SD_SEND) == 0;
}

void shutdownBoth(Socket s) {
    ws().shutdown(s, SD_BOTH);
}

// No option at all, which is Windows' own rule since Server 2003 ("Using
// SO_REUSEADDR and SO_EXCLUSIVEADDRUSE"; "Sharing Transport Addresses"): a
// plain bind to a port that another socket holds fails with WSAEADDRINUSE
// whatever that socket set, and one with SO_REUSEADDR is refused; yet,
// unlike under SO_EXCLUSIVEADDRUSE, a new listener may take the port while
// connections accepted by the one before (or in TIME_WAIT) are still there.
bool setReuseAddress(Socket) {
    return true;
}

void setKeepAlive(Socket s) {
    setBoolOption(s, SOL_SOCKET, SO_KEEPALIVE);
}

bool keepAlive(Socket s) {
    BOOL on = FALSE;
    int length = sizeof on;
    return ws().getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), &length) ==
               0 &&
           on;
}

void setNoDelay(Socket s) {
    setBoolOption(s, IPPROTO_TCP, TCP_NODELAY);
}

void setOOBInline(Socket s) {
    setBoolOption(s, SOL_SOCKET, SO_OOBINLINE);
}

void setBindAddressNoPort(Socket) {}

int pendingError(Socket s) {
    int error = 0;
    int length = sizeof error;
    if (ws().getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return lastError();
    return error;
}

const int kLongestBacklog = SOMAXCONN;

bool bind(Socket s, const Endpoint& local) {
    sockaddr_in address = toAddress(local);
    return ws().bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool listen(Socket s, int backlog) {
    return ws().listen(s, backlog) == 0 && setNonBlocking(s, true);
}

Socket accept(Socket listener, Endpoint& peer) {
    sockaddr_in address{};
    int length = sizeof address;
    SOCKET s = ws().accept(listener, reinterpret_cast<sockaddr*>(&address), &length);
    if (s == INVALID_SOCKET)
        return s;
    notInherited(s);
    setNonBlocking(s, true); // every wait goes through WSAPoll with the wake
    peer = fromAddress(address);
    return s;
}

bool localEndpoint(Socket s, Endpoint& local) {
    sockaddr_in address{};
    int length = sizeof address;
    if (ws().getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    local = fromAddress(address);
    return true;
}

// select() rather than WSAPoll for the connect: WSAPoll of Windows before
// 10 (2004) never reports a connect that fails, and would wait for ever.
int connect(Socket s, const Endpoint& target, Socket, const TIdWake* wake) {
    if (!setNonBlocking(s, true))
        return lastError();
    sockaddr_in address = toAddress(target);
    if (ws().connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return 0;
    if (lastError() != WSAEWOULDBLOCK)
        return lastError();
    const SOCKET wakeSocket = wake ? wake->Handle() : INVALID_SOCKET;
    for (;;) {
        fd_set done, failed, woken;
        FD_ZERO(&done);
        FD_ZERO(&failed);
        FD_ZERO(&woken);
        FD_SET(s, &done);
        FD_SET(s, &failed);
        if (wakeSocket != INVALID_SOCKET)
            FD_SET(wakeSocket, &woken);
        if (ws().select(0, &woken, &done, &failed, nullptr) < 0)
            return lastError();
        if (wakeSocket != INVALID_SOCKET && inSet(woken, wakeSocket))
            return IdErrors::kECONNABORTED;
        if (inSet(failed, s)) {
            int error = pendingError(s);
            return error != 0 ? error : IdErrors::kECONNREFUSED;
        }
        if (inSet(done, s))
            return 0;
    }
}

long recv(Socket s, char* area, size_t size, const TIdWake* wake) {
    const int most = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (;;) {
        int received = ws().recv(s, area, most, 0);
        if (received >= 0 || lastError() != WSAEWOULDBLOCK)
            return received;
        if (!waitReadable(s, wake))
            return -1;
    }
}

long send(Socket s, const char* bytes, size_t size, const TIdWake* wake) {
    const int most = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (;;) {
        int sent = ws().send(s, bytes, most, 0);
        if (sent >= 0 || lastError() != WSAEWOULDBLOCK)
            return sent;
        if (!waitWritable(s, wake))
            return -1;
    }
}

// Whether a socket whose peer has ended its stream has failed since: a reset,
// a failed keep-alive. It is asked without waiting, for POLLRDNORM (events
// must hold one of the flags that WSAPoll's page lists; an ended stream
// answers it at once): WSAPoll reports an error as POLLERR whatever was
// asked. Where it gives no POLLERR, a peek says it: recv's documentation
// promises 0 on a connection closed gracefully and an error (WSAECONNRESET,
// WSAENETRESET, ...) on one that has failed, and a peek leaves what it finds.
bool endedSocketFailed(SOCKET s) {
    WSAPOLLFD asked{s, POLLRDNORM, 0};
    if (ws().WSAPoll(&asked, 1, 0) < 0 || (asked.revents & (POLLERR | POLLNVAL)))
        return true;
    if (asked.revents == 0)
        return false; // a receive would wait: nothing has ended, nothing failed
    char byte;
    return ws().recv(s, &byte, 1, MSG_PEEK) < 0 && lastError() != WSAEWOULDBLOCK;
}

// A socket watched for failures alone is asked without waiting (see above),
// left out of the wait, and asked again when the wait ends, at the latest
// after kFailureCheckMs.
int pollReadable(std::vector<Socket>& readable, std::vector<Socket>& failures, int timeoutMs,
                 const TIdWake* wake) {
    constexpr size_t kOnStack = 8;
    WSAPOLLFD small[kOnStack];
    std::vector<WSAPOLLFD> large;
    const bool withWake = wake && wake->Handle() != INVALID_SOCKET;
    const size_t waited = readable.size() + (withWake ? 1 : 0);
    WSAPOLLFD* fds = small;
    if (waited > kOnStack) {
        large.resize(waited);
        fds = large.data();
    }
    size_t n = 0;
    for (Socket s : readable)
        fds[n++] = {s, POLLRDNORM, 0};
    if (withWake)
        fds[n++] = {wake->Handle(), POLLRDNORM, 0};

    const bool failuresWatched = !failures.empty();
    size_t failed = 0;
    if (failuresWatched) {
        for (Socket s : failures)
            if (endedSocketFailed(s))
                failures[failed++] = s;
        failures.resize(failed);
        if (timeoutMs < 0 || timeoutMs > kFailureCheckMs)
            timeoutMs = kFailureCheckMs;
    }
    size_t kept = 0;
    if (failed == 0 && waited > 0) {
        if (ws().WSAPoll(fds, static_cast<ULONG>(waited), timeoutMs) < 0) {
            readable.clear();
            return -1;
        }
        for (size_t i = 0; i < readable.size(); ++i)
            if (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL))
                readable[kept++] = readable[i];
    } else if (failed == 0 && failuresWatched) {
        Sleep(static_cast<DWORD>(timeoutMs)); // nothing else to wait on
    }
    readable.resize(kept);
    return static_cast<int>(readable.size() + failures.size());
}

bool openPipe(int ends[2]) {
    ends[0] = ends[1] = -1;
    return false;
}

void closePipe(int ends[2]) {
    ends[0] = ends[1] = -1;
}

long spliceIn(Socket, int, size_t) {
    ws().WSASetLastError(WSAEOPNOTSUPP);
    return -1;
}

long spliceOut(int, Socket, size_t) {
    ws().WSASetLastError(WSAEOPNOTSUPP);
    return -1;
}

std::string lookUpIPv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int result = ws().getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0 || !found)
        RaiseSocketError(fromLookupError(result != 0 ? result : WSAHOST_NOT_FOUND, 0));
    std::string text =
        IdLookup::AddressText(fromAddress(*reinterpret_cast<sockaddr_in*>(found->ai_addr)).address);
    ws().freeaddrinfo(found);
    return text;
}

std::string hostName() {
    char name[256] = {};
    if (ws().gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace sockets

// Connected to its own address, the wake's socket takes no datagram from any
// other socket: no other program on the machine can wake its owner.
TIdWake::TIdWake() {
    SOCKET s = ws().socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        RaiseSocketError(sockets::lastError());
    notInherited(s);
    sockets::Endpoint self{0x7F000001, 0};
    const auto connectToItself = [&] {
        sockaddr_in own = toAddress(self);
        return ws().connect(s, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0;
    };
    if (!sockets::bind(s, self) || !sockets::localEndpoint(s, self) || !connectToItself() ||
        !setNonBlocking(s, true)) {
        const int error = sockets::lastError();
        ws().closesocket(s);
        RaiseSocketError(error);
    }
    m_socket = s;
}

TIdWake::~TIdWake() {
    ws().closesocket(m_socket);
}

// A datagram to itself: it stays unread, so every later wait returns too.
void TIdWake::Signal() {
    const char datagram = 'w';
    ws().send(m_socket, &datagram, 1, 0);
}
