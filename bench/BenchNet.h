#pragma once
// Small socket helpers shared by the bench's load generator and target, and
// the target's wire protocol. Bench-only code: not part of the program.

#include <cstdint>
#include <cstring>
#include <string>

namespace bench {

// The first byte of a connection picks what the target does with it:
//   'E'                 echo every byte back, the first one included;
//   'S' + 8-byte count  swallow count bytes, then answer one kSinkDone byte;
//   'D' + 8-byte count  send count bytes, then wait for the client to close.
// Counts are little-endian.
constexpr char kEcho = 'E';
constexpr char kSink = 'S';
constexpr char kSource = 'D';
constexpr char kSinkDone = 'K';
constexpr size_t kHeaderSize = 9;

inline void putCount(char* out, uint64_t count) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>((count >> (8 * i)) & 0xFF);
}

inline uint64_t getCount(const char* in) {
    uint64_t count = 0;
    for (int i = 0; i < 8; ++i)
        count |= static_cast<uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return count;
}

// Raises the soft limit of open files to the hard limit.
void raiseFileLimit();
// The calls below use 127.0.0.1, or ::1 when the environment variable
// KESTRANA_BENCH_HOST is "::1" (a run over IPv6).
// A non-blocking listening socket on 127.0.0.1:port (0 = any free port).
int listenLoopback(int port, int backlog);
int boundPort(int fd);
// Starts a non-blocking connect to 127.0.0.1:port; -1 on immediate failure.
int connectLoopback(int port, bool nonBlocking);
void setNonBlocking(int fd);
[[noreturn]] void fail(const std::string& what);

} // namespace bench
