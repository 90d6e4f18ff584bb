// The network layer's socket calls on Windows, through the Winsock entry
// points that WinsockApi.cpp looked up when the stack was made.
//
// Every connection socket is non-blocking here, and a call that would block
// waits in WSAPoll on the socket and on the calling thread's wake (TIdWake):
// Winsock wakes no wait on a shutdown, so a stop needs a way of its own to
// end a receive, a send or a connect that waits. Error numbers are Winsock's
// own, which are the program's.

#include "net/SocketsOps.h"

#include "net/IdAddressText.h"
#include "net/IdSocketErrors.h"
#include "net/IdWinsock.h"
#include "net/WinsockApi.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

namespace {

using winsock::api;
using winsock::inSet;
using winsock::makeNonBlocking;
using winsock::notInherited;

// The clean-up of the stack made last, if its start-up was replaced, and the
// library that the last start-up loaded: both under the stack's own lock.
std::function<void()> gCleanup;
std::string gLibrary;

using winsock::fromAddress;
using winsock::toAddress;

bool fail(int code) {
    api().WSASetLastError(code);
    return false;
}

bool setBoolOption(SOCKET s, int level, int option) {
    BOOL on = TRUE;
    return api().setsockopt(s, level, option, reinterpret_cast<const char*>(&on), sizeof on) == 0;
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
bool waitReadable(SOCKET s, SOCKET wake) {
    WSAPOLLFD fds[2] = {{s, POLLRDNORM, 0}, {wake, POLLRDNORM, 0}};
    const ULONG count = wake != INVALID_SOCKET ? 2 : 1;
    for (;;) {
        if (api().WSAPoll(fds, count, -1) < 0)
            return false;
        if (count == 2 && fds[1].revents != 0) {
            api().WSASetLastError(IdErrors::kESHUTDOWN);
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
bool waitWritable(SOCKET s, SOCKET wakeSocket) {
    fd_set room, woken;
    FD_ZERO(&room);
    FD_ZERO(&woken);
    FD_SET(s, &room);
    if (wakeSocket != INVALID_SOCKET)
        FD_SET(wakeSocket, &woken);
    timeval limit{0, kFailureCheckMs * 1000};
    if (api().select(0, &woken, &room, nullptr, &limit) < 0)
        return false;
    if (wakeSocket != INVALID_SOCKET && inSet(woken, wakeSocket)) {
        api().WSASetLastError(IdErrors::kESHUTDOWN);
        return false;
    }
    return true;
}

} // namespace

namespace sockets {

Startup startup() {
    const IdWinsock::TStartup how = IdWinsock::Current();
    gLibrary = how.library;
    if (!winsock::load(how.library))
        return Startup::kLibraryNotLoaded;
    // Version 2.2: WSAPoll and getaddrinfo are calls of Winsock 2.
    WSADATA data;
    const int failed = how.startup ? how.startup() : api().WSAStartup(MAKEWORD(2, 2), &data);
    if (failed != 0) {
        winsock::unload();
        return Startup::kStartFailed;
    }
    gCleanup = how.cleanup;
    return Startup::kReady;
}

std::string libraryName() {
    return gLibrary;
}

void cleanup() {
    if (gCleanup)
        gCleanup();
    else if (api().WSACleanup)
        api().WSACleanup();
    gCleanup = nullptr;
    winsock::unload();
}

Socket createTcp(Blocking blocking, Family family) {
    SOCKET s = api().socket(family == Family::kIPv4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        notInherited(s);
        if (blocking == Blocking::kDoesNotBlock)
            makeNonBlocking(s);
    }
    return s;
}

bool close(Socket s) {
    return api().closesocket(s) == 0;
}

bool shutdownSending(Socket s) {
    return api().shutdown(s, SD_SEND) == 0;
}

bool shutdownBoth(Socket s) {
    return api().shutdown(s, SD_BOTH) == 0;
}

// No option at all, which is Windows' own rule since Server 2003 ("Using
// SO_REUSEADDR and SO_EXCLUSIVEADDRUSE"; "Sharing Transport Addresses"): a
// plain bind to every address on a port that another socket holds (what a
// mapping's listener makes) fails with WSAEADDRINUSE whatever that socket
// set, and a bind with SO_REUSEADDR beside it is refused; yet, unlike under
// SO_EXCLUSIVEADDRUSE, a new listener may take the port while connections
// accepted by the one before (or in TIME_WAIT) are still there. The price:
// another program of the same user may bind one address of a port that a
// mapping holds on every address (the table's "check"), where the exclusive
// option would refuse it (with WSAEACCES, not as in use).
bool setReuseAddress(Socket) {
    return true;
}

// Windows makes an IPv6 socket IPv6 only by default, unlike Linux; it is
// still told, so that the listeners of both platforms are alike whatever a
// system's setting.
bool setV6Only(Socket s) {
    return setBoolOption(s, IPPROTO_IPV6, IPV6_V6ONLY);
}

bool setKeepAlive(Socket s) {
    return setBoolOption(s, SOL_SOCKET, SO_KEEPALIVE);
}

bool keepAlive(Socket s) {
    BOOL on = FALSE;
    int length = sizeof on;
    return api().getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), &length) ==
               0 &&
           on;
}

bool setNoDelay(Socket s) {
    return setBoolOption(s, IPPROTO_TCP, TCP_NODELAY);
}

bool setOOBInline(Socket s) {
    return setBoolOption(s, SOL_SOCKET, SO_OOBINLINE);
}

bool setBindAddressNoPort(Socket) {
    return true;
}

bool pendingError(Socket s, int& error) {
    int length = sizeof error;
    error = 0;
    return api().getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0;
}

const int kLongestBacklog = SOMAXCONN;

bool bind(Socket s, const Endpoint& local) {
    sockaddr_storage address;
    const int length = toAddress(local, address);
    return api().bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

bool listen(Socket s, int backlog) {
    return api().listen(s, backlog) == 0 && makeNonBlocking(s);
}

Socket accept(Socket listener, Endpoint& peer) {
    sockaddr_storage address{};
    int length = sizeof address;
    SOCKET s = api().accept(listener, reinterpret_cast<sockaddr*>(&address), &length);
    if (s == INVALID_SOCKET)
        return s;
    notInherited(s);
    makeNonBlocking(s); // every wait goes through WSAPoll with the wake
    peer = fromAddress(address);
    return s;
}

bool localEndpoint(Socket s, Endpoint& local) {
    sockaddr_storage address{};
    int length = sizeof address;
    if (api().getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    local = fromAddress(address);
    return true;
}

// select() rather than WSAPoll for the connect: WSAPoll of Windows before
// 10 (2004) never reports a connect that fails, and would wait for ever.
bool connect(Socket s, const Endpoint& target, Socket, Socket wakeSocket) {
    if (!makeNonBlocking(s))
        return false;
    sockaddr_storage address;
    const int length = toAddress(target, address);
    if (api().connect(s, reinterpret_cast<sockaddr*>(&address), length) == 0)
        return true;
    if (lastError() != IdErrors::kEWOULDBLOCK)
        return false;
    for (;;) {
        fd_set done, failed, woken;
        FD_ZERO(&done);
        FD_ZERO(&failed);
        FD_ZERO(&woken);
        FD_SET(s, &done);
        FD_SET(s, &failed);
        if (wakeSocket != INVALID_SOCKET)
            FD_SET(wakeSocket, &woken);
        if (api().select(0, &woken, &done, &failed, nullptr) < 0)
            return false;
        if (wakeSocket != INVALID_SOCKET && inSet(woken, wakeSocket))
            return fail(IdErrors::kECONNABORTED);
        if (inSet(failed, s)) {
            int error = 0;
            if (!pendingError(s, error))
                return false;
            return fail(error != 0 ? error : static_cast<int>(IdErrors::kECONNREFUSED));
        }
        if (inSet(done, s))
            return true;
    }
}

bool startConnect(Socket s, const Endpoint& target) {
    if (!makeNonBlocking(s))
        return false;
    sockaddr_storage address;
    const int length = toAddress(target, address);
    return api().connect(s, reinterpret_cast<sockaddr*>(&address), length) == 0 ||
           lastError() == IdErrors::kEWOULDBLOCK;
}

// select(), as in connect(): its write set reports a connect that succeeded,
// its exception set one that failed. A set holds FD_SETSIZE sockets; a race
// never has that many connects under way.
int waitConnects(std::vector<Socket>& connecting, int timeoutMs, Socket, Socket wakeSocket) {
    fd_set done, failed, woken;
    FD_ZERO(&done);
    FD_ZERO(&failed);
    FD_ZERO(&woken);
    for (Socket s : connecting) {
        FD_SET(s, &done);
        FD_SET(s, &failed);
    }
    if (wakeSocket != INVALID_SOCKET)
        FD_SET(wakeSocket, &woken);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (api().select(0, &woken, &done, &failed, timeoutMs < 0 ? nullptr : &limit) < 0)
        return -1;
    if (wakeSocket != INVALID_SOCKET && inSet(woken, wakeSocket)) {
        fail(IdErrors::kECONNABORTED);
        return -1;
    }
    size_t kept = 0;
    for (size_t i = 0; i < connecting.size(); ++i)
        if (inSet(done, connecting[i]) || inSet(failed, connecting[i]))
            connecting[kept++] = connecting[i];
    connecting.resize(kept);
    return static_cast<int>(kept);
}

// A failed connect shows in the exception set with its error pending; one
// that shows no error there is refused, as connect() takes it.
bool finishConnect(Socket s) {
    int error = 0;
    if (!pendingError(s, error))
        return false;
    if (error != 0)
        return fail(error);
    // Still connecting would be WSAENOTCONN here; connected gives a peer.
    sockaddr_storage peer{};
    int length = sizeof peer;
    if (api().getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return fail(IdErrors::kECONNREFUSED);
    return true;
}

long recv(Socket s, char* area, size_t size, Socket wake) {
    const int most = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (;;) {
        int received = api().recv(s, area, most, 0);
        if (received >= 0 || lastError() != IdErrors::kEWOULDBLOCK)
            return received;
        if (!waitReadable(s, wake))
            return -1;
    }
}

long send(Socket s, const char* bytes, size_t size, Socket wake) {
    const int most = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (;;) {
        int sent = api().send(s, bytes, most, 0);
        if (sent >= 0 || lastError() != IdErrors::kEWOULDBLOCK)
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
    if (api().WSAPoll(&asked, 1, 0) < 0 || (asked.revents & (POLLERR | POLLNVAL)))
        return true;
    if (asked.revents == 0)
        return false; // a receive would wait: nothing has ended, nothing failed
    char byte;
    return api().recv(s, &byte, 1, MSG_PEEK) < 0 && lastError() != IdErrors::kEWOULDBLOCK;
}

// A socket watched for failures alone is asked without waiting (see above),
// left out of the wait, and asked again when the wait ends, at the latest
// after kFailureCheckMs.
int pollReadable(std::vector<Socket>& readable, std::vector<Socket>& failures, int timeoutMs,
                 Socket wake) {
    constexpr size_t kOnStack = 8;
    WSAPOLLFD small[kOnStack];
    std::vector<WSAPOLLFD> large;
    const bool withWake = wake != INVALID_SOCKET;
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
        fds[n++] = {wake, POLLRDNORM, 0};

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
        if (api().WSAPoll(fds, static_cast<ULONG>(waited), timeoutMs) < 0) {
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

bool openPipe(int ends[2], size_t& capacity) {
    ends[0] = ends[1] = -1;
    capacity = 0;
    return false;
}

void closePipe(int ends[2]) {
    ends[0] = ends[1] = -1;
}

long spliceIn(Socket, int, size_t) {
    fail(IdErrors::kEOPNOTSUPP);
    return -1;
}

long spliceOut(int, Socket, size_t) {
    fail(IdErrors::kEOPNOTSUPP);
    return -1;
}

std::string lookUpIPv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int result = api().getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0 || !found) {
        fail(
            fromLookupError(result != 0 ? result : static_cast<int>(IdErrors::kHOST_NOT_FOUND), 0));
        return {};
    }
    std::string text =
        IdLookup::AddressText(winsock::addressOf(*reinterpret_cast<sockaddr_in*>(found->ai_addr)));
    api().freeaddrinfo(found);
    return text;
}

bool lookUpAll(const std::string& name, std::vector<IpAddress>& found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    const int result = api().getaddrinfo(name.c_str(), nullptr, &hints, &answer);
    if (result != 0 || !answer)
        return fail(
            fromLookupError(result != 0 ? result : static_cast<int>(IdErrors::kHOST_NOT_FOUND), 0));
    found.clear();
    for (const addrinfo* each = answer; each; each = each->ai_next) {
        if (each->ai_family != AF_INET && each->ai_family != AF_INET6)
            continue;
        sockaddr_storage storage{};
        std::memcpy(&storage, each->ai_addr, std::min<size_t>(each->ai_addrlen, sizeof storage));
        const IpAddress address = fromAddress(storage).address;
        if (std::find(found.begin(), found.end(), address) == found.end())
            found.push_back(address);
    }
    api().freeaddrinfo(answer);
    return !found.empty() || fail(static_cast<int>(IdErrors::kHOST_NOT_FOUND));
}

std::string hostName() {
    char name[256] = {};
    if (api().gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace sockets
