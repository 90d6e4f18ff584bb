#include "service/ServiceChannel.h"

#include "rtl/Exception.h"
#include "rtl/RuntimeFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// The longest that a peer may take to send its request or to take the answer.
constexpr std::chrono::milliseconds kPeerTime{3000};
constexpr size_t kLongestRequest = 256;
// Peers served side by side; one more is refused at once, so that a flood
// of silent peers costs the server no more than this many descriptors.
constexpr size_t kMostPeers = 64;

// In the user's lock folder, beside the lock of the same key: its path
// (home + 44 characters) fits the 107 characters of a socket's path for a
// home of up to 63 characters.
std::string socketPath(const std::string& key) {
    return rtl::UserLockFolder() + "/" + key + ".sock";
}

bool addressOf(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd is ready for events, or the deadline; false on time-out.
bool ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd watched = {fd, events, 0};
        const int result = poll(&watched, 1, msLeft(deadline));
        if (result > 0)
            return true;
        if (result == 0 || errno != EINTR)
            return false;
    }
}

// Bytes until the end of the stream.
std::optional<std::string> receive(int fd, Clock::time_point deadline) {
    std::string text;
    char chunk[4096];
    for (;;) {
        if (!ready(fd, POLLIN, deadline))
            return std::nullopt;
        const ssize_t size = recv(fd, chunk, sizeof chunk, 0);
        if (size < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (size <= 0)
            return text; // the end, or a reset after the answer's last byte
        text.append(chunk, static_cast<size_t>(size));
    }
}

bool sendAll(int fd, const std::string& text, Clock::time_point deadline) {
    for (size_t sent = 0; sent < text.size();) {
        if (!ready(fd, POLLOUT, deadline))
            return false;
        const ssize_t size = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (size < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (size <= 0)
            return false;
        sent += static_cast<size_t>(size);
    }
    return true;
}

// Connects without blocking. A server whose backlog is full (one that does
// not accept, stopped or busy) refuses at once with EAGAIN rather than
// queue the peer: it is tried again until the deadline.
bool connectWithin(int fd, const sockaddr_un& address, Clock::time_point deadline) {
    using namespace std::chrono_literals;
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
            errno == EISCONN)
            return true;
        if (errno == EINPROGRESS || errno == EALREADY) {
            int error = 0;
            socklen_t size = sizeof error;
            return ready(fd, POLLOUT, deadline) &&
                   getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        if ((errno != EAGAIN && errno != EINTR) || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(10ms, deadline - Clock::now()));
    }
}

// The peer's credentials: its user must be this one.
std::optional<ucred> peerOf(int fd) {
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid())
        return std::nullopt;
    return peer;
}

} // namespace

TChannelRequest::~TChannelRequest() {
    close(static_cast<int>(m_connection));
}

void TChannelRequest::Answer(const std::string& text) {
    const int fd = static_cast<int>(m_connection);
    sendAll(fd, text, Clock::now() + kPeerTime);
    shutdown(fd, SHUT_WR);
}

// A peer whose request is still coming, with its own deadline.
struct ChannelPeer {
    int fd = -1;
    Clock::time_point deadline;
    std::string text;
};

struct TServiceChannel::Platform {
    std::string path;
    int listener = -1;
    int stop = -1; // an eventfd that the destructor raises
    std::function<void()> arrived;
    std::mutex lock;
    std::vector<std::unique_ptr<TChannelRequest>> pending; // guarded by lock
    std::vector<ChannelPeer> peers;                        // the channel's thread alone
    std::thread thread;

    ~Platform() {
        for (const ChannelPeer& peer : peers)
            close(peer.fd);
        if (listener >= 0)
            close(listener);
        if (stop >= 0)
            close(stop);
    }
    void run();
    void acceptPeers();
    // Reads what the peer has sent; true when it is done with (its request
    // taken, or the peer dropped).
    bool readFrom(ChannelPeer& peer);
};

TServiceChannel::TServiceChannel(const std::string& key, std::function<void()> arrived)
    : m_platform(std::make_unique<Platform>()) {
    Platform& p = *m_platform;
    p.path = socketPath(key);
    p.arrived = std::move(arrived);
    sockaddr_un address;
    if (!addressOf(p.path, address))
        throw rtl::Exception("The path \"" + p.path + "\" is too long for a socket.");
    p.listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    p.stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // A socket of this name is one that an earlier holder of the lock left:
    // this program holds the lock now, so the name is its own.
    unlink(p.path.c_str());
    if (p.listener < 0 || p.stop < 0 ||
        bind(p.listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(p.listener, 8) != 0)
        throw rtl::Exception("Cannot listen on the socket \"" + p.path + "\".");
    p.thread = std::thread([&p] { p.run(); });
}

TServiceChannel::~TServiceChannel() {
    Platform& p = *m_platform;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(p.stop, &one, sizeof one);
    p.thread.join();
    unlink(p.path.c_str());
}

std::vector<std::unique_ptr<TChannelRequest>> TServiceChannel::Take() {
    std::lock_guard guard(m_platform->lock);
    return std::exchange(m_platform->pending, {});
}

// The peers side by side, each with a deadline of its own: one that sends
// nothing, or too slowly, is dropped at its deadline and delays no other.
void TServiceChannel::Platform::run() {
    for (;;) {
        std::vector<pollfd> watched = {{stop, POLLIN, 0}, {listener, POLLIN, 0}};
        int wait = -1;
        for (const ChannelPeer& peer : peers) {
            watched.push_back({peer.fd, POLLIN, 0});
            const int left = msLeft(peer.deadline);
            wait = wait < 0 ? left : std::min(wait, left);
        }
        if (poll(watched.data(), watched.size(), wait) < 0)
            continue; // EINTR
        if (watched[0].revents != 0)
            return;
        const auto now = Clock::now();
        for (size_t i = peers.size(); i-- > 0;) {
            const bool done = watched[i + 2].revents != 0 && readFrom(peers[i]);
            if (!done && now < peers[i].deadline)
                continue;
            if (!done)
                close(peers[i].fd);
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (watched[1].revents != 0)
            acceptPeers();
    }
}

void TServiceChannel::Platform::acceptPeers() {
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return;
        if (!peerOf(client) || peers.size() >= kMostPeers)
            close(client);
        else
            peers.push_back({client, Clock::now() + kPeerTime, {}});
    }
}

bool TServiceChannel::Platform::readFrom(ChannelPeer& peer) {
    char chunk[kLongestRequest + 1];
    for (;;) {
        const ssize_t size = recv(peer.fd, chunk, sizeof chunk, 0);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0 && errno == EAGAIN)
            return false;
        if (size > 0)
            peer.text.append(chunk, static_cast<size_t>(size));
        const size_t end = peer.text.find('\n');
        if (end == std::string::npos && size > 0 && peer.text.size() <= kLongestRequest)
            continue;
        if (end == std::string::npos || end > kLongestRequest) {
            close(peer.fd); // an end, a failure or a line too long: no request
            return true;
        }
        {
            std::lock_guard guard(lock);
            pending.push_back(std::make_unique<TChannelRequest>(
                static_cast<std::uintptr_t>(peer.fd), peer.text.substr(0, end)));
        }
        arrived();
        return true;
    }
}

std::optional<std::string> AskService(const std::string& key, unsigned long pid,
                                      const std::string& request,
                                      std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    sockaddr_un address;
    try {
        if (!addressOf(socketPath(key), address))
            return std::nullopt;
    } catch (const rtl::Exception&) {
        return std::nullopt; // no lock folder: no program of this user can serve
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> answer;
    if (connectWithin(fd, address, deadline)) {
        const std::optional<ucred> peer = peerOf(fd);
        if (peer && static_cast<unsigned long>(peer->pid) == pid &&
            sendAll(fd, request + "\n", deadline))
            answer = receive(fd, deadline);
    }
    close(fd);
    return answer;
}
