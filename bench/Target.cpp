// The benchmark's target: one epoll loop serving echo, sink and source
// connections (see BenchNet.h). Prints its port, then serves until killed.

#include "BenchNet.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace {

using namespace bench;

constexpr size_t kBufferSize = 256 * 1024;

// Per-connection state, keyed by descriptor in m_peers; mode stays 0 until the first byte arrives.
struct Peer {
    int fd = -1;
    char header[kHeaderSize] = {};
    size_t headerSize = 0;
    char mode = 0;
    uint64_t remaining = 0; // sink: bytes still to swallow; source: to send
    std::string pending;    // echo bytes the client has not taken yet
    bool writing = false;   // waiting for room to send
};

// Serves every peer from one epoll loop on one thread. Each peer is registered for either EPOLLIN
// or EPOLLOUT, and want() switches between the two.
class Target {
  public:
    explicit Target(int port) {
        m_listener = listenLoopback(port, 4096);
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        // The listener's event carries its own descriptor in data.fd, which Run() compares to tell
        // it apart from peers.
        epoll_event event{EPOLLIN, {.fd = m_listener}};
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &event);
        m_buffer = std::make_unique<char[]>(kBufferSize);
        // Source data is sent from this zero-filled area, since make_unique value-initializes
        // arrays.
        m_zeros = std::make_unique<char[]>(kBufferSize);
    }

    int Port() const { return boundPort(m_listener); }

    [[noreturn]] void Run() {
        epoll_event events[256];
        for (;;) {
            int count = ::epoll_wait(m_epoll, events, 256, -1);
            for (int i = 0; i < count; ++i) {
                int fd = events[i].data.fd;
                if (fd == m_listener)
                    acceptAll();
                else
                    serve(fd, events[i].events);
            }
        }
    }

  private:
    void acceptAll() {
        for (;;) {
            // Accepts until EAGAIN, emptying the accept queue in one wakeup of the non-blocking
            // listener.
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // operator[] creates the entry; resetting it clears any state left by an earlier peer
            // that had the same descriptor number.
            auto& peer = m_peers[fd];
            peer = Peer{};
            peer.fd = fd;
            epoll_event event{EPOLLIN, {.fd = fd}};
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        }
    }

    void drop(Peer& peer) {
        ::close(peer.fd);
        // peer refers into m_peers, so it must not be used after erase.
        m_peers.erase(peer.fd);
    }

    // Calls epoll_ctl only when the wanted direction changes.
    void want(Peer& peer, bool writing) {
        if (peer.writing == writing)
            return;
        peer.writing = writing;
        epoll_event event{writing ? uint32_t{EPOLLOUT} : uint32_t{EPOLLIN}, {.fd = peer.fd}};
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, peer.fd, &event);
    }

    void serve(int fd, uint32_t events) {
        auto found = m_peers.find(fd);
        if (found == m_peers.end())
            return;
        Peer& peer = found->second;
        // While a peer waits to send, it is registered only for EPOLLOUT, so its further input
        // stays in the kernel until the backlog drains.
        if (peer.writing && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            if (!flush(peer))
                return;
            if (peer.writing)
                return;
        }
        if (!peer.writing)
            receive(peer);
    }

    // False when the peer was dropped.
    bool flush(Peer& peer) {
        if (peer.mode == kSource) {
            while (peer.remaining > 0) {
                // Example: 600 KiB remaining goes out as chunks of 256, 256 and 88 KiB.
                size_t size = peer.remaining < kBufferSize ? peer.remaining : kBufferSize;
                ssize_t sent = ::send(peer.fd, m_zeros.get(), size, MSG_NOSIGNAL);
                if (sent < 0 && errno == EAGAIN) {
                    want(peer, true);
                    return true;
                }
                if (sent <= 0) {
                    drop(peer);
                    return false;
                }
                peer.remaining -= static_cast<uint64_t>(sent);
            }
            want(peer, false);
            return true;
        }
        // Erases each sent prefix; on EAGAIN the rest stays in pending for the next EPOLLOUT.
        while (!peer.pending.empty()) {
            ssize_t sent = ::send(peer.fd, peer.pending.data(), peer.pending.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EAGAIN) {
                want(peer, true);
                return true;
            }
            if (sent <= 0) {
                drop(peer);
                return false;
            }
            peer.pending.erase(0, static_cast<size_t>(sent));
        }
        want(peer, false);
        return true;
    }

    void receive(Peer& peer) {
        // One recv per event; level-triggered epoll reports the socket again if more data is
        // waiting.
        ssize_t received = ::recv(peer.fd, m_buffer.get(), kBufferSize, 0);
        if (received < 0 && errno == EAGAIN)
            return;
        if (received <= 0) {
            drop(peer);
            return;
        }
        const char* data = m_buffer.get();
        size_t size = static_cast<size_t>(received);
        // The first byte picks the mode and stays in data, so echo returns it too, and sink and
        // source parse it as header[0].
        if (peer.mode == 0)
            peer.mode = data[0];
        if (peer.mode == kEcho) {
            peer.pending.append(data, size);
            flush(peer);
            return;
        }
        if (peer.headerSize < kHeaderSize) {
            // A header can arrive split across reads; bytes are gathered until all 9 are in.
            size_t take = std::min(size, kHeaderSize - peer.headerSize);
            std::memcpy(peer.header + peer.headerSize, data, take);
            peer.headerSize += take;
            data += take;
            size -= take;
            if (peer.headerSize < kHeaderSize)
                return;
            peer.remaining = getCount(peer.header + 1);
            // A source peer gets remaining zero bytes; anything it sends after the header is not
            // read until flush switches it back to EPOLLIN.
            if (peer.mode == kSource) {
                flush(peer);
                return;
            }
            // Any other first byte is an unknown mode and closes the connection.
            if (peer.mode != kSink) {
                drop(peer);
                return;
            }
        }
        // Bytes after the header in the same read count toward the sink total. Example: a 100-byte
        // first read removes 9 header bytes and then 91 from remaining.
        if (peer.mode == kSink && peer.remaining > 0) {
            peer.remaining -= std::min<uint64_t>(peer.remaining, size);
            if (peer.remaining == 0) {
                char done = kSinkDone;
                ::send(peer.fd, &done, 1, MSG_NOSIGNAL);
            }
        }
    }

    int m_listener = -1;
    int m_epoll = -1;
    std::unique_ptr<char[]> m_buffer;
    std::unique_ptr<char[]> m_zeros;
    std::unordered_map<int, Peer> m_peers;
};

} // namespace

int main(int argc, char** argv) {
    raiseFileLimit();
    // With port 0 or no argument, the system picks a free port; it is printed so the caller can
    // read it.
    Target target(argc > 1 ? std::atoi(argv[1]) : 0);
    std::printf("%d\n", target.Port());
    std::fflush(stdout);
    target.Run();
}
