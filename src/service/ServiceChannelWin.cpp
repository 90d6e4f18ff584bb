#include "service/ServiceChannel.h"

#include "rtl/Exception.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// The longest that a peer may take to send its request or to take the answer.
constexpr DWORD kPeerTimeMs = 3000;
constexpr DWORD kLongestRequest = 256;
// Peers served side by side; one more is let go at once, so that a flood of
// silent peers costs the server no more than this many threads.
constexpr size_t kMostPeers = 64;

DWORD msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

std::wstring pipeName(const std::string& key) {
    return L"\\\\.\\pipe\\Kestrana-" + std::wstring(key.begin(), key.end());
}

// One overlapped read or write of the pipe, waited for until the time has
// passed or stop is set; the bytes moved, or nothing.
std::optional<DWORD> transfer(HANDLE pipe, bool write, void* bytes, DWORD size, DWORD waitMs,
                              HANDLE stop, DWORD* error = nullptr) {
    OVERLAPPED io = {};
    io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!io.hEvent)
        return std::nullopt;
    DWORD moved = 0;
    const BOOL started = write ? WriteFile(pipe, bytes, size, nullptr, &io)
                               : ReadFile(pipe, bytes, size, nullptr, &io);
    std::optional<DWORD> result;
    if (started || GetLastError() == ERROR_IO_PENDING) {
        const HANDLE waited[2] = {io.hEvent, stop};
        const DWORD woken = WaitForMultipleObjects(stop ? 2 : 1, waited, FALSE, waitMs);
        if (woken != WAIT_OBJECT_0)
            CancelIoEx(pipe, &io);
        if (GetOverlappedResult(pipe, &io, &moved, TRUE) && woken == WAIT_OBJECT_0)
            result = moved;
    }
    if (error)
        *error = result ? ERROR_SUCCESS : GetLastError();
    CloseHandle(io.hEvent);
    return result;
}

// The current user's security identifier as text ("S-1-5-21-...").
std::wstring currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::wstring text;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t* sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// The peer reads the answer to its end before the pipe goes (a close would
// drop what it has not read). The wait for that owns nothing but the handle.
void CALLBACK flushAndClose(PTP_CALLBACK_INSTANCE, void* pipe) {
    FlushFileBuffers(static_cast<HANDLE>(pipe));
    CloseHandle(static_cast<HANDLE>(pipe));
}

} // namespace

TChannelRequest::~TChannelRequest() {
    if (m_connection != 0)
        CloseHandle(reinterpret_cast<HANDLE>(m_connection));
}

void TChannelRequest::Answer(const std::string& text) {
    const HANDLE pipe = reinterpret_cast<HANDLE>(m_connection);
    std::string rest = text;
    while (!rest.empty()) {
        const std::optional<DWORD> sent = transfer(
            pipe, true, rest.data(), static_cast<DWORD>(rest.size()), kPeerTimeMs, nullptr);
        if (!sent || *sent == 0)
            return;
        rest.erase(0, *sent);
    }
    // on the system's thread pool, so that a peer that keeps its end without
    // reading holds back neither the mappings nor the program's end
    if (TrySubmitThreadpoolCallback(flushAndClose, pipe, nullptr))
        m_connection = 0;
}

// A connected peer whose request is read on a thread of its own.
struct ChannelPeer {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::atomic<bool> done{false};
    std::thread thread;
};

struct TServiceChannel::Platform {
    std::wstring name;
    PSECURITY_DESCRIPTOR access = nullptr; // the current user's alone
    HANDLE pipe = INVALID_HANDLE_VALUE;    // the instance that waits for a peer
    HANDLE stop = nullptr;                 // set by the destructor
    std::function<void()> arrived;
    std::mutex arriving; // arrived runs for one peer at a time
    std::mutex lock;
    std::vector<std::unique_ptr<TChannelRequest>> pending; // guarded by lock
    std::vector<std::unique_ptr<ChannelPeer>> peers;       // the channel's thread alone
    std::thread thread;

    ~Platform() {
        if (pipe != INVALID_HANDLE_VALUE)
            CloseHandle(pipe);
        if (stop)
            CloseHandle(stop);
        if (access)
            LocalFree(access);
    }
    HANDLE makeInstance(bool first) const;
    void run();
    // Waits for a peer on the instance; false at the stop.
    bool connect();
    // The peers whose threads have ended are let go of; all of them with wait.
    void joinPeers(bool wait);
    // On the peer's thread: its request, or its end.
    void serve(ChannelPeer& peer);
};

// A peer of another machine is refused by the pipe itself; the access list
// grants everything to the current user and nothing to anyone else (no
// inherited entries: "P").
HANDLE TServiceChannel::Platform::makeInstance(bool first) const {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, access, FALSE};
    return CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes);
}

TServiceChannel::TServiceChannel(const std::string& key, std::function<void()> arrived)
    : m_platform(std::make_unique<Platform>()) {
    Platform& p = *m_platform;
    p.name = pipeName(key);
    p.arrived = std::move(arrived);
    const std::wstring sid = currentUserSid();
    const std::wstring descriptor = L"D:P(A;;GA;;;" + sid + L")";
    if (sid.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                           descriptor.c_str(), SDDL_REVISION_1, &p.access, nullptr))
        throw rtl::Exception("Cannot make the access list of the program's pipe.");
    p.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    p.pipe = p.makeInstance(true);
    if (!p.stop || p.pipe == INVALID_HANDLE_VALUE)
        throw rtl::Exception("Cannot make the pipe \"\\\\.\\pipe\\Kestrana-" + key + "\".");
    p.thread = std::thread([&p] { p.run(); });
}

TServiceChannel::~TServiceChannel() {
    SetEvent(m_platform->stop);
    m_platform->thread.join();
}

std::vector<std::unique_ptr<TChannelRequest>> TServiceChannel::Take() {
    std::lock_guard guard(m_platform->lock);
    return std::exchange(m_platform->pending, {});
}

bool TServiceChannel::Platform::connect() {
    OVERLAPPED io = {};
    io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!io.hEvent)
        return false;
    bool connected = ConnectNamedPipe(pipe, &io) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (!connected && GetLastError() == ERROR_IO_PENDING) {
        const HANDLE waited[2] = {io.hEvent, stop};
        const DWORD woken = WaitForMultipleObjects(2, waited, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0)
            CancelIoEx(pipe, &io);
        DWORD unused = 0;
        connected = GetOverlappedResult(pipe, &io, &unused, TRUE) && woken == WAIT_OBJECT_0;
    }
    CloseHandle(io.hEvent);
    return connected || WaitForSingleObject(stop, 0) != WAIT_OBJECT_0;
}

// Each peer on a thread of its own, with a deadline of its own, so that a
// silent one delays no other: the next instance waits for the next peer at
// once.
void TServiceChannel::Platform::run() {
    for (;;) {
        if (!connect())
            break;
        const HANDLE connected = pipe;
        pipe = makeInstance(false);
        joinPeers(false);
        if (peers.size() >= kMostPeers) {
            DisconnectNamedPipe(connected);
            CloseHandle(connected);
        } else {
            auto peer = std::make_unique<ChannelPeer>();
            peer->pipe = connected;
            ChannelPeer& served = *peer;
            peer->thread = std::thread([this, &served] { serve(served); });
            peers.push_back(std::move(peer));
        }
        if (pipe == INVALID_HANDLE_VALUE || WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)
            break;
    }
    joinPeers(true);
}

void TServiceChannel::Platform::joinPeers(bool wait) {
    for (size_t i = peers.size(); i-- > 0;) {
        if (!wait && !peers[i]->done)
            continue;
        peers[i]->thread.join();
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TServiceChannel::Platform::serve(ChannelPeer& peer) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPeerTimeMs);
    std::string line;
    char chunk[kLongestRequest];
    while (line.find('\n') == std::string::npos && line.size() <= kLongestRequest) {
        const DWORD left = msLeft(deadline);
        const std::optional<DWORD> size =
            left == 0 ? std::nullopt : transfer(peer.pipe, false, chunk, sizeof chunk, left, stop);
        if (!size || *size == 0)
            break;
        line.append(chunk, *size);
    }
    const size_t end = line.find('\n');
    if (end == std::string::npos || end > kLongestRequest) {
        DisconnectNamedPipe(peer.pipe);
        CloseHandle(peer.pipe);
    } else {
        {
            std::lock_guard guard(lock);
            pending.push_back(std::make_unique<TChannelRequest>(
                reinterpret_cast<std::uintptr_t>(peer.pipe), line.substr(0, end)));
        }
        std::lock_guard guard(arriving);
        arrived();
    }
    peer.done = true;
}

namespace {

// The pipe's one free instance, waited for within the deadline: a server
// whose instances are all taken (one stopped, or busy) keeps the peer no
// longer. (A wait of 0 would be the server's default wait: never asked.)
HANDLE openWithin(const std::wstring& name, Clock::time_point deadline) {
    for (;;) {
        // identification only: the server may learn who asks, not act as them
        const HANDLE pipe = CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY)
            return pipe;
        const DWORD left = msLeft(deadline);
        if (left == 0)
            return INVALID_HANDLE_VALUE;
        if (!WaitNamedPipeW(name.c_str(), left) && GetLastError() != ERROR_SEM_TIMEOUT)
            Sleep(std::min<DWORD>(left, 10)); // gone meanwhile, or about to come again
    }
}

// The answer until the server ends it, within the deadline.
std::optional<std::string> answerOf(HANDLE pipe, Clock::time_point deadline) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const DWORD left = msLeft(deadline);
        if (left == 0)
            return std::nullopt;
        DWORD error = ERROR_SUCCESS;
        const std::optional<DWORD> size =
            transfer(pipe, false, chunk, sizeof chunk, left, nullptr, &error);
        if (!size) {
            // the end of the answer: the server has closed its side
            if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)
                return text;
            return std::nullopt;
        }
        text.append(chunk, *size);
    }
}

} // namespace

std::optional<std::string> AskService(const std::string& key, unsigned long pid,
                                      const std::string& request,
                                      std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const HANDLE pipe = openWithin(pipeName(key), deadline);
    if (pipe == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> answer;
    ULONG server = 0;
    std::string line = request + "\n";
    const DWORD left = msLeft(deadline);
    if (GetNamedPipeServerProcessId(pipe, &server) && server == pid && left > 0 &&
        transfer(pipe, true, line.data(), static_cast<DWORD>(line.size()), left, nullptr))
        answer = answerOf(pipe, deadline);
    CloseHandle(pipe);
    return answer;
}
