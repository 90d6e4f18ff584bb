// The channel between two programs of the user, in process: a question is
// answered at once while silent peers hold connections (the server serves
// its peers side by side), and a question to a server that takes no peer
// ends at its deadline, its connect included. The silent peer and the
// server that takes no one are made with each platform's own calls (a Unix
// socket in the user's lock folder, a named pipe).

#include "service/ServiceChannel.h"
#include "service/InstanceLock.h"

#include "LoopbackPeers.h"
#include "TempFolder.h"
#include "TestSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "rtl/RuntimeFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A key of the test's own: its folder's, as a program's file would give it.
std::string testKey(const TempFolder& folder) {
    return InstanceKey(FullMappingPath(folder.File("kestrana.ini")));
}

#ifdef _WIN32
std::wstring pipeName(const std::string& key) {
    return L"\\\\.\\pipe\\Kestrana-" + std::wstring(key.begin(), key.end());
}

// A connection to the channel of the key that sends nothing, until it goes.
class SilentPeer {
  public:
    explicit SilentPeer(const std::string& key) {
        const auto deadline = Clock::now() + 5s;
        while (m_pipe == INVALID_HANDLE_VALUE && Clock::now() < deadline) {
            m_pipe = CreateFileW(pipeName(key).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
            if (m_pipe == INVALID_HANDLE_VALUE)
                WaitNamedPipeW(pipeName(key).c_str(), 100);
        }
    }
    ~SilentPeer() {
        if (m_pipe != INVALID_HANDLE_VALUE)
            CloseHandle(m_pipe);
    }
    bool Connected() const { return m_pipe != INVALID_HANDLE_VALUE; }

  private:
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
};

// A server of the key that takes no peer: its one instance is held by a
// silent peer, so that every other one finds the pipe busy.
class StalledServer {
  public:
    explicit StalledServer(const std::string& key)
        : m_pipe(CreateNamedPipeW(pipeName(key).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                  4096, 4096, 0, nullptr)),
          m_peer(key) {}
    ~StalledServer() {
        if (m_pipe != INVALID_HANDLE_VALUE)
            CloseHandle(m_pipe);
    }
    bool Stalled() const { return m_pipe != INVALID_HANDLE_VALUE && m_peer.Connected(); }

  private:
    HANDLE m_pipe;
    SilentPeer m_peer;
};
#else
sockaddr_un channelAddress(const std::string& key) {
    const std::string path = rtl::UserLockFolder() + "/" + key + ".sock";
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

class SilentPeer {
  public:
    explicit SilentPeer(const std::string& key) : m_fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
        const sockaddr_un address = channelAddress(key);
        m_connected =
            connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~SilentPeer() { close(m_fd); }
    bool Connected() const { return m_connected; }

  private:
    int m_fd;
    bool m_connected = false;
};

// A server of the key that accepts no one, as one stopped by SIGSTOP: its
// backlog is full, and a connect that does not wait is refused at once.
class StalledServer {
  public:
    explicit StalledServer(const std::string& key)
        : m_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        const sockaddr_un address = channelAddress(key);
        unlink(address.sun_path);
        if (bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 0) != 0)
            return;
        for (int i = 0; i < 16 && !m_full; ++i) {
            const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            m_full =
                connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                errno == EAGAIN;
            m_peers.push_back(peer);
        }
        m_path = address.sun_path;
    }
    ~StalledServer() {
        for (const int peer : m_peers)
            close(peer);
        close(m_fd);
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    bool Stalled() const { return m_full; }

  private:
    int m_fd;
    std::vector<int> m_peers;
    bool m_full = false;
    std::string m_path;
};
#endif

// A channel whose requests are answered on its own thread as they come.
class AnsweringChannel {
  public:
    explicit AnsweringChannel(const std::string& key)
        : m_channel(key, [this] {
              if (TServiceChannel* channel = m_ready.load())
                  for (const auto& request : channel->Take())
                      request->Answer("answer to " + request->Text() + "\n");
          }) {
        m_ready = &m_channel;
    }

  private:
    std::atomic<TServiceChannel*> m_ready{nullptr};
    TServiceChannel m_channel;
};

TEST(ServiceChannel, SilentPeersDelayNoQuestion) {
    const TempFolder folder;
    const std::string key = testKey(folder);
    AnsweringChannel channel(key);
    std::vector<std::unique_ptr<SilentPeer>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<SilentPeer>(key));
        ASSERT_TRUE(silent.back()->Connected()) << i;
    }
    const auto start = Clock::now();
    EXPECT_EQ(AskService(key, ThisProcessId(), "status", 10s), "answer to status\n");
    EXPECT_LT(Clock::now() - start, 1s) << "served beside the silent peers, not after them";
}

TEST(ServiceChannel, AQuestionToAServerThatTakesNoOneEndsAtItsDeadline) {
    const TempFolder folder;
    const std::string key = testKey(folder);
    const StalledServer server(key);
    ASSERT_TRUE(server.Stalled());
    const auto start = Clock::now();
    EXPECT_FALSE(AskService(key, ThisProcessId(), "status", 300ms));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 250ms) << "tried again within its time";
    EXPECT_LT(took, 1500ms);
}

} // namespace
