#pragma once
// The few system calls that the tests and their peers make, behind one
// interface with a file per platform (TestSystemPosix.cpp, TestSystemWin.cpp),
// so that the tests above them are written once. Written straight on the
// system, not on the program's network layer, which they test. Any thread;
// sockets on loopback (127.0.0.1) only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The platform that the tests run on, for the few that check what differs;
// a socket: a descriptor on POSIX, a SOCKET on Windows.
#ifdef _WIN32
inline constexpr bool kWindows = true;
using Fd = std::uintptr_t;
#else
inline constexpr bool kWindows = false;
using Fd = int;
#endif
inline constexpr Fd kNoFd = static_cast<Fd>(-1);

// A connected socket to 127.0.0.1:port, blocking; kNoFd when refused.
Fd ConnectLoopback(uint16_t port);
// A connected socket from the local address from (port of the system's
// choosing) to to:port, both addresses in host byte order and of this
// machine (the loopback range), blocking; kNoFd when refused.
Fd ConnectFromTo(uint32_t from, uint32_t to, uint16_t port);
// A non-blocking socket whose connect to 127.0.0.1:port has only begun.
Fd StartConnectLoopback(uint16_t port);
// A socket listening on 127.0.0.1:port (0: the system picks; see BoundPort);
// kNoFd when the port cannot be had. reuse: address reuse, as a server that
// restarts on its port needs it.
Fd ListenLoopback(uint16_t port, int backlog, bool reuse = false);
uint16_t BoundPort(Fd fd);
// The same on the IPv6 loopback address, ::1 (an IPv6-only socket).
Fd ConnectLoopback6(uint16_t port);
Fd ListenLoopback6(uint16_t port, int backlog);
// A socket listening on address:port, an address of this machine as text
// ("127.0.0.2", "::1"; an IPv6 socket is IPv6 only); kNoFd when the port
// cannot be had there.
Fd ListenOn(const std::string& address, uint16_t port, int backlog);
// A non-blocking socket whose connect to address:port has only begun.
Fd StartConnectTo(const std::string& address, uint16_t port);
// Whether the port can be listened on, on every address, as a mapping server
// takes it (address reuse on POSIX, exclusive use on Windows): connections of
// the past in TIME_WAIT do not hold it, a listener or a plain bind does.
bool IsFree(uint16_t port);
// The next pending connection, blocking; kNoFd when none could be taken.
Fd AcceptFd(Fd listener);

// recv and send: > 0 bytes moved, 0 the end of the stream (recv), < 0 a
// failure (WouldBlock() tells one that only would have blocked). A send to a
// peer that has gone fails; it never raises a signal.
long RecvFd(Fd fd, char* buffer, size_t size);
long SendFd(Fd fd, const char* bytes, size_t size);
bool WouldBlock(); // of the calling thread's last failed call
int LastSocketError();

void ShutdownSendingFd(Fd fd);
// Wakes a thread blocked on the socket for good: POSIX shuts it down both
// ways (true: still to be closed); Windows closes it, since a shutdown does not
// end a receive that waits under Wine (false: closed already).
bool WakeFd(Fd fd);
void CloseFd(Fd fd);
// The close that follows sends a reset instead of an end of stream.
void ResetOnClose(Fd fd);
void SetNonBlocking(Fd fd);
bool KeepAliveOn(Fd fd);
// Sends one byte as urgent (out-of-band) data.
bool SendUrgentFd(Fd fd, char byte);
// Lets the system end the connection with a time-out (10060) once sent data
// has waited unacknowledged for about ms; false where the system has no such
// setting (Linux: TCP_USER_TIMEOUT; Windows: TCP_MAXRT, in whole seconds,
// which Wine lacks).
bool SetUserTimeout(Fd fd, int ms);

// Datagrams: a UDP socket bound to address:port (host byte order, a
// loopback address; port 0: the system picks), blocking; kNoFd when the port
// cannot be had. One datagram to address:port, and one received with its
// sender's address and port: the bytes moved, < 0 on failure.
Fd BindDatagram(uint32_t address, uint16_t port);
long SendDatagramTo(Fd fd, const char* bytes, size_t size, uint32_t address, uint16_t port);
long ReceiveDatagramFrom(Fd fd, char* buffer, size_t size, uint32_t& address, uint16_t& port);
// The same on ::1: a socket bound there, and a datagram to [::1]:port. A
// sender of ::1 is received with address 0 (no IPv4 address).
Fd BindDatagramV6Loopback(uint16_t port);
long SendDatagramToV6Loopback(Fd fd, const char* bytes, size_t size, uint16_t port);
// Connects a datagram socket to address:port (text of either family, an
// address of this machine): from then on it sends there alone (SendFd) and
// takes datagrams from there alone, as a resolver's socket does.
bool ConnectDatagram(Fd fd, const std::string& address, uint16_t port);

// Readiness by poll(): the events wanted in, the events seen out.
enum PollEvent : unsigned { kCanRead = 1, kCanWrite = 2, kHungUp = 4 };
struct PollEntry {
    Fd fd;
    unsigned wanted;
    unsigned seen = 0;
};
// Waits up to timeoutMs (-1: no limit); the number of entries with events.
int PollFds(std::vector<PollEntry>& entries, int timeoutMs);
// Waits until fd is readable (data, an end of stream, a reset).
bool WaitReadable(Fd fd, int timeoutMs);

// The process's open descriptors (POSIX) or handles (Windows), and threads.
int OpenDescriptorCount();
int ThreadCount();
// The processor time that the process has used so far, in seconds.
double ProcessorSeconds();

// Whether this Windows program runs under Wine, which differs from Windows
// in a few known ways; a test that meets one says which behaviour it checks.
bool RunningUnderWine();

// This process's number, and one that no process holds any more.
unsigned long ThisProcessId();
unsigned long GoneProcessId();

// Keeps a file that is there from being read by the calling thread, the way
// a user meets such a file, until Release or the end of the hold; the file
// keeps its place and its bytes, so a save could still replace it. POSIX: the
// file loses its read permission, and a thread that runs as root sets aside
// its power to read any file (capabilities are each thread's own, so the
// other threads keep theirs). Windows: a handle holds the file open without
// sharing it, as another program would. Made, used and released on one
// thread.
class UnreadableFile {
  public:
    explicit UnreadableFile(const std::filesystem::path& path);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;

    // What a read of the file fails with, in the system's words.
    static const char* const kReason;
    // Ends the hold: the file can be read and replaced again.
    void Release();

  private:
    std::filesystem::path m_path;
    bool m_held = false;
    std::uintptr_t m_handle = 0;  // Windows
    std::uint32_t m_setAside = 0; // POSIX: the capabilities set aside
};

} // namespace testing_support
