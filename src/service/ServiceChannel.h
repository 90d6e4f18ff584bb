#pragma once
// The one small channel through which another program of this user speaks
// to the program that holds a mapping file (kestrana --reload): a request of
// one line, then an answer of any length, then the end of the connection.
// Named by the mapping file's lock key (InstanceLock.h), one file per
// platform:
// - POSIX (ServiceChannelPosix.cpp): a Unix socket in the user's lock
//   folder (rtl/RuntimeFolder.h), which only this user can enter; a peer of
//   another user (root) is refused all the same.
// - Windows (ServiceChannelWin.cpp): the named pipe \\.\pipe\Kestrana-<key>,
//   whose access list admits the current user alone and which refuses
//   clients of other machines; its first instance is this program's or the
//   channel fails, so that nobody can serve in its place.
// The server listens on a thread of its own and takes its peers' requests
// side by side, each peer with a deadline of its own, so that a silent peer
// delays no other; the requests are taken and answered on one other thread
// (the main thread). A question (AskService) is bounded as a whole, its
// connect included: it never waits on a server that does not accept.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One request that waits for its answer; closed unanswered when destroyed.
class TChannelRequest {
  public:
    TChannelRequest(std::uintptr_t connection, std::string text)
        : m_connection(connection), m_text(std::move(text)) {}
    ~TChannelRequest();
    TChannelRequest(const TChannelRequest&) = delete;
    TChannelRequest& operator=(const TChannelRequest&) = delete;

    // The request's line, without its line end.
    const std::string& Text() const { return m_text; }
    // Sends the answer and ends the connection; a peer that does not read
    // for a few seconds loses the rest.
    void Answer(const std::string& text);

  private:
    std::uintptr_t m_connection; // the platform's socket or pipe
    std::string m_text;
};

class TServiceChannel {
  public:
    // Listens under the key; arrived runs on a thread of the channel's after
    // each request has come, for one request at a time. Raises rtl::Exception when the channel
    // cannot be had.
    TServiceChannel(const std::string& key, std::function<void()> arrived);
    ~TServiceChannel(); // stops listening; the requests that wait are closed
    TServiceChannel(const TServiceChannel&) = delete;
    TServiceChannel& operator=(const TServiceChannel&) = delete;

    // The requests that have come since the last call, oldest first.
    std::vector<std::unique_ptr<TChannelRequest>> Take();

  private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
};

// Sends the request to the program that serves the key and returns its
// answer; nothing when no program serves it, when the one that does is not
// the process pid (the lock's holder), or when no answer has ended within
// the time, which counts from the call: the connect, the request and the
// answer all come within it.
std::optional<std::string> AskService(const std::string& key, unsigned long pid,
                                      const std::string& request,
                                      std::chrono::milliseconds timeout);
