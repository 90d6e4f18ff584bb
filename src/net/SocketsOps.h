#pragma once
// Every raw call of the network layer into the system's sockets, behind one
// small interface with files per platform: SocketsOpsPosix.cpp and
// SocketErrorsPosix.cpp (POSIX sockets); SocketsOpsWin.cpp,
// SocketErrorsWin.cpp and WinsockApi.cpp (Winsock, loaded at run time). The
// classes above call nothing else. Any thread, unless a call says otherwise.
//
// How every call here reports a failure: its result says that it failed
// (false, -1, an invalid socket, or an empty text), and the reason is then
// the calling thread's lastError(), already in the program's numbering
// (IdSocketErrors.h). No call raises; the classes above turn a failure into
// an exception. Three calls differ, as their comments below say: startup()
// reports a failure by its result alone (a Startup), and lastError() says
// nothing of it; keepAlive()'s false also means "off"; openPipe()'s false
// also means that the system has no such pipe. A call whose result says
// nothing of a failure (cleanup, closePipe) has none that a caller could
// act on.

#include "net/IpAddress.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sockets {

// The system's handle of a socket: a descriptor on POSIX, a SOCKET on
// Windows. All bits set is no socket, on both.
#ifdef _WIN32
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif
constexpr Socket kInvalidSocket = static_cast<Socket>(-1);

// A wait given to poll without a limit.
constexpr int kNoTimeLimit = -1;

// The socket library, made ready by the process-wide stack when it is made
// and released when it is freed. Winsock: load the library (kLibraryNotLoaded,
// with libraryName() naming it) and start it (kStartFailed). POSIX: raise the
// open-file limit to the hard limit, since every relay takes two descriptors;
// always kReady. The result is the whole report of a failure: lastError()
// says nothing of it.
enum class Startup { kReady, kLibraryNotLoaded, kStartFailed };
Startup startup();
std::string libraryName();
void cleanup();

// The calling thread's last failure of a call of this file.
int lastError();
// A code of the system's own numbering as the program's number; a code
// without a counterpart keeps its value.
int fromSystemError(int code);
// A failed lookup's result (and, on POSIX, the errno that came with it) as
// the program's number: 11001 for a name that is not found, and so on.
int fromLookupError(int result, int errnoValue);

// Whether a new socket blocks in its calls.
enum class Blocking { kBlocks, kDoesNotBlock };

// A TCP socket of the family, not inherited by programs this one starts; one
// that does not block is made for a connect (saving a call).
Socket createTcp(Blocking blocking, Family family = Family::kIPv4);
// Closes the socket: the owner only, and never while another thread uses it.
bool close(Socket s);
bool shutdownSending(Socket s);
// Shuts both directions down. On POSIX this also wakes every wait on the
// socket and fails every send; Winsock wakes nothing (see TIdWake).
bool shutdownBoth(Socket s);

// Address reuse for a listening socket: what lets a server start again on
// its port while connections of its last run linger in TIME_WAIT, and still
// fails with 10048 on a port that another socket holds.
bool setReuseAddress(Socket s);
// An IPv6 socket that takes IPv6 alone: a listener on "::" then leaves the
// IPv4 addresses to a listener of their own (and IPv4 clients never arrive
// as IPv4-mapped addresses). Both platforms are told, whatever their default.
bool setV6Only(Socket s);
bool setKeepAlive(Socket s);
// Whether keep-alive is on: an answer, not a report of success. False is
// "off", and also "the question failed", with its reason in lastError(); a
// success leaves lastError() as it was, so it cannot tell the two apart.
bool keepAlive(Socket s);
bool setNoDelay(Socket s);
// Urgent (out-of-band) data stays in the stream, in its place.
bool setOOBInline(Socket s);
// The local port is chosen at connect time, not at bind (where supported;
// elsewhere this does nothing, and succeeds).
bool setBindAddressNoPort(Socket s);
// The socket's pending error (0 for none) into error, cleared by asking.
bool pendingError(Socket s, int& error);

bool bind(Socket s, const Endpoint& local);
// The longest accept queue that the system gives (SOMAXCONN).
extern const int kLongestBacklog;
// Listens; the socket no longer blocks, so that a connection that vanishes
// between the wait and the accept cannot hold the listener.
bool listen(Socket s, int backlog);
// The next pending connection, which blocks (and is not inherited); an
// invalid socket with lastError() 10035 when none is pending.
Socket accept(Socket listener, Endpoint& peer);
bool localEndpoint(Socket s, Endpoint& local);

// The calls that wait take wake, a wake's socket (TIdWake::Handle(), or
// kInvalidSocket for none): a wait also ends when it is signalled.

// Connects to target and waits for the result without a limit of its own.
// The wait also ends, with 10053, when the stop wakes the calling thread:
// through wake, or on POSIX through a hang-up of watch (a stop shuts watch
// down). Afterwards recv and send on the socket wait as on any connected
// socket.
bool connect(Socket s, const Endpoint& target, Socket watch, Socket wake);

// A connect raced against others (several addresses of one target), in
// three steps. startConnect begins it on a socket that does not block: true
// when it is under way (or done), false when it failed at once.
bool startConnect(Socket s, const Endpoint& target);
// Waits until a connect of connecting has finished (connected or failed),
// until timeoutMs has passed (kNoTimeLimit: no limit), or until the stop
// wakes the calling thread as in connect(). Keeps in the list only the
// sockets whose connect has finished and returns their count; 0 on time-out;
// -1 when woken (10053) or when the wait fails.
int waitConnects(std::vector<Socket>& connecting, int timeoutMs, Socket watch, Socket wake);
// The end of a connect that waitConnects found finished: true when it is
// connected (recv and send then wait as on any connected socket), false with
// the connect's error in lastError().
bool finishConnect(Socket s);

// One receive of at most size bytes: the count, 0 at the end of the stream,
// -1 on failure. A socket that would block first waits until it is readable
// or wake is signalled (10058).
long recv(Socket s, char* area, size_t size, Socket wake);
// One send: the count accepted, -1 on failure. Never raises SIGPIPE. When the
// system takes nothing yet, it waits for room or for wake (10058).
long send(Socket s, const char* bytes, size_t size, Socket wake);

// Waits until a socket of readable is readable (data, an end of stream, a
// reset) or a socket of failures reports an error alone, until timeoutMs has
// passed (kNoTimeLimit: no limit), or until wake is signalled. Keeps in both
// lists only the sockets that are ready and returns their count: 0 on
// time-out or wake, -1 when the wait fails. Where the system cannot wait for
// a failure alone (Winsock), a wait that watches failures also returns 0 now
// and then.
int pollReadable(std::vector<Socket>& readable, std::vector<Socket>& failures, int timeoutMs,
                 Socket wake);

// Datagrams. A UDP socket of the family that does not block and is not
// inherited; its calls never wait: a receive that finds nothing fails with
// 10035, and so does a send that finds no room (the datagram is lost, as
// one dropped on the way would be). One file per platform:
// SocketsOpsDatagramPosix.cpp, SocketsOpsDatagramWin.cpp.
Socket createUdp(Family family = Family::kIPv4);
// A datagram socket's one peer: datagrams go there and only its come in.
// Nothing is sent, so this never waits.
bool connectDatagram(Socket s, const Endpoint& target);

// Where a datagram came in: the local address that it was sent to, which is
// the source that its answer must have for a client that checks it, and
// the interface that it came in on. known is false when the system did not
// say (a socket not told by receiveDestinations, a system without the call).
struct LocalAddress {
    IpAddress address;
    uint32_t interfaceIndex = 0;
    bool known = false;
};
// A socket bound to every address of its family is told to say, with each
// datagram, the local address that it was sent to.
bool receiveDestinations(Socket s, Family family);

// One whole datagram into area (cut to size), its sender into from and the
// address that it came to into to, each when given: the datagram's length,
// or -1.
long receiveDatagram(Socket s, char* area, size_t size, Endpoint* from, LocalAddress* to = nullptr);
// One datagram, to to when given, else to the connected peer, from the
// local address from when given and known (else the system's choice): the
// count sent, or -1. When the system has no room for it (a full send
// buffer, or under Wine another thread's call on the same socket), it waits
// for room a little while, a second at most, and then gives up with 10035.
long sendDatagram(Socket s, const char* bytes, size_t size, const Endpoint* to,
                  const LocalAddress* from = nullptr);
// A socket that receives from many peers keeps receiving after one of them
// has gone: where the system reports a peer's unreachable port as a failed
// receive on such a socket (Winsock), it is told not to. Nothing elsewhere.
bool ignorePeerUnreachable(Socket s);

// A pipe for moves between sockets without a copy through user memory
// (splice): false where the system has none (Windows, with nothing in
// lastError()) or when it cannot be made; either way the relay copies.
// capacity: the bytes that it holds, asked to be kPipeCapacity where the
// system lets the pipe grow (else what the system gave, 64 KiB by default
// on Linux, less for a user past its limit of pipe memory).
constexpr size_t kPipeCapacity = 256 * 1024;
bool openPipe(int ends[2], size_t& capacity);
void closePipe(int ends[2]);
// Moves up to size bytes from a socket into a pipe, and count bytes from a
// pipe into a socket, as recv and send report them.
long spliceIn(Socket s, int pipeIn, size_t size);
long spliceOut(int pipeOut, Socket s, size_t count);

// The first IPv4 address of a host name, as dotted text; empty when the
// lookup fails, with its number in lastError(). Blocks for as long as the
// resolver takes.
std::string lookUpIPv4(const std::string& name);
// Every address of a host name, of both families, in the resolver's order and
// each once; false when the lookup fails (or finds nothing), with its number
// in lastError(). Blocks for as long as the resolver takes.
bool lookUpAll(const std::string& name, std::vector<IpAddress>& found);
// This machine's own name; empty when the system gives none.
std::string hostName();

} // namespace sockets
