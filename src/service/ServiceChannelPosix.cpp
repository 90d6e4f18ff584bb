#include "service/ServiceChannel.h"

#include "rtl/Exception.h"
#include "rtl/RuntimeFolder.h"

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

std::string socketPath(const std::string& key) {
    return rtl::UserRuntimeFolder() + "/kestrana-" + key + ".sock";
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

// Bytes until the end of the stream, or until a line end when line is set.
std::optional<std::string> receive(int fd, Clock::time_point deadline, bool line) {
    std::string text;
    char chunk[4096];
    for (;;) {
        if (!ready(fd, POLLIN, deadline))
            return std::nullopt;
        const ssize_t size = recv(fd, chunk, sizeof chunk, 0);
        if (size < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (size <= 0)
            return line ? std::nullopt : std::make_optional(text);
        text.append(chunk, static_cast<size_t>(size));
        const size_t end = text.find('\n');
        if (line && end != std::string::npos)
            return text.substr(0, end);
        if (line && text.size() > kLongestRequest)
            return std::nullopt;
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

struct TServiceChannel::Platform {
    std::string path;
    int listener = -1;
    int stop = -1; // an eventfd that the destructor raises
    std::function<void()> arrived;
    std::mutex lock;
    std::vector<std::unique_ptr<TChannelRequest>> pending; // guarded by lock
    std::thread thread;

    ~Platform() {
        if (listener >= 0)
            close(listener);
        if (stop >= 0)
            close(stop);
    }
    void run();
    void serve(int client);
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

void TServiceChannel::Platform::run() {
    for (;;) {
        pollfd watched[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0)
            continue; // EINTR
        if (watched[1].revents != 0)
            return;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client >= 0)
            serve(client);
    }
}

// One peer at a time: a request is one short line, sent at once.
void TServiceChannel::Platform::serve(int client) {
    std::optional<std::string> line;
    if (peerOf(client))
        line = receive(client, Clock::now() + kPeerTime, true);
    if (!line) {
        close(client);
        return;
    }
    {
        std::lock_guard guard(lock);
        pending.push_back(std::make_unique<TChannelRequest>(static_cast<std::uintptr_t>(client),
                                                            std::move(*line)));
    }
    arrived();
}

std::optional<std::string> AskService(const std::string& key, unsigned long pid,
                                      const std::string& request,
                                      std::chrono::milliseconds timeout) {
    sockaddr_un address;
    if (!addressOf(socketPath(key), address))
        return std::nullopt;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> answer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::optional<ucred> peer = peerOf(fd);
        const auto deadline = Clock::now() + timeout;
        if (peer && static_cast<unsigned long>(peer->pid) == pid &&
            sendAll(fd, request + "\n", deadline))
            answer = receive(fd, deadline, false);
    }
    close(fd);
    return answer;
}
