#include "TestSystem.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// Windows' own headers after Winsock's.
#include <tlhelp32.h>
#include <windows.h>
#include <winternl.h>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {
namespace {

// The peers start Winsock for themselves: they live beside the network
// layer's stack, which starts and ends it on its own count.
struct WinsockUp {
    WinsockUp() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUp() { WSACleanup(); }
};

void ensureWinsock() {
    static WinsockUp up;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

SOCKET newSocket(int family = AF_INET) {
    ensureWinsock();
    // Not inherited by a child process, as SOCK_CLOEXEC on POSIX.
    return WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

sockaddr_in6 loopback6(uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    return address;
}

bool connectTo(SOCKET s, uint16_t port) {
    sockaddr_in address = loopback(port);
    return ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// One entry of the system's handle table.
struct HandleEntry {
    ULONG processId;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
};
constexpr ULONG kSystemHandleInformation = 16;
constexpr ULONG kObjectTypeInformation = 2;
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

} // namespace

Fd ConnectLoopback(uint16_t port) {
    SOCKET s = newSocket();
    if (s != INVALID_SOCKET && !connectTo(s, port)) {
        ::closesocket(s);
        return kNoFd;
    }
    return s;
}

Fd ConnectFromTo(uint32_t from, uint32_t to, uint16_t port) {
    SOCKET s = newSocket();
    if (s == INVALID_SOCKET)
        return kNoFd;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    sockaddr_in target = loopback(port);
    target.sin_addr.s_addr = htonl(to);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::closesocket(s);
        return kNoFd;
    }
    return s;
}

Fd StartConnectLoopback(uint16_t port) {
    SOCKET s = newSocket();
    if (s != INVALID_SOCKET) {
        SetNonBlocking(s);
        connectTo(s, port);
    }
    return s;
}

Fd ListenLoopback(uint16_t port, int backlog, bool reuse) {
    SOCKET s = newSocket();
    if (s == INVALID_SOCKET)
        return kNoFd;
    // Windows' SO_REUSEADDR would share a port in use; a listener that
    // restarts on its port needs nothing, and exclusive use keeps it its own.
    BOOL on = TRUE;
    if (reuse)
        ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&on), sizeof on);
    sockaddr_in address = loopback(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, backlog) != 0) {
        ::closesocket(s);
        return kNoFd;
    }
    return s;
}

uint16_t BoundPort(Fd fd) {
    sockaddr_storage address{};
    int length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

Fd ConnectLoopback6(uint16_t port) {
    SOCKET s = newSocket(AF_INET6);
    sockaddr_in6 address = loopback6(port);
    if (s != INVALID_SOCKET &&
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(s);
        return kNoFd;
    }
    return s;
}

Fd ListenLoopback6(uint16_t port, int backlog) {
    SOCKET s = newSocket(AF_INET6);
    if (s == INVALID_SOCKET)
        return kNoFd;
    DWORD on = 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&on), sizeof on);
    sockaddr_in6 address = loopback6(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, backlog) != 0) {
        ::closesocket(s);
        return kNoFd;
    }
    return s;
}

bool IsFree(uint16_t port) {
    SOCKET s = newSocket();
    BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    bool free = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(s, 1) == 0;
    ::closesocket(s);
    return free;
}

Fd AcceptFd(Fd listener) {
    SOCKET s = ::accept(listener, nullptr, nullptr);
    return s != INVALID_SOCKET ? s : kNoFd;
}

long RecvFd(Fd fd, char* buffer, size_t size) {
    return ::recv(fd, buffer, static_cast<int>(size), 0);
}

long SendFd(Fd fd, const char* bytes, size_t size) {
    return ::send(fd, bytes, static_cast<int>(size), 0);
}

bool WouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

int LastSocketError() {
    return WSAGetLastError();
}

void ShutdownSendingFd(Fd fd) {
    ::shutdown(fd, SD_SEND);
}

// closesocket cancels the blocking calls that other threads have pending on
// the socket (Microsoft's closesocket page).
bool WakeFd(Fd fd) {
    ::closesocket(fd);
    return false;
}

void CloseFd(Fd fd) {
    ::closesocket(fd);
}

void ResetOnClose(Fd fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&l), sizeof l);
}

void SetNonBlocking(Fd fd) {
    u_long on = 1;
    ::ioctlsocket(fd, FIONBIO, &on);
}

bool KeepAliveOn(Fd fd) {
    BOOL on = FALSE;
    int length = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), &length) == 0 &&
           on;
}

bool SendUrgentFd(Fd fd, char byte) {
    return ::send(fd, &byte, 1, MSG_OOB) == 1;
}

bool SetUserTimeout(Fd fd, int ms) {
    constexpr int kMaxRetransmitTime = 5; // TCP_MAXRT, in seconds
    const DWORD seconds = static_cast<DWORD>((ms + 999) / 1000);
    return ::setsockopt(fd, IPPROTO_TCP, kMaxRetransmitTime,
                        reinterpret_cast<const char*>(&seconds), sizeof seconds) == 0;
}

Fd BindDatagram(uint32_t address, uint16_t port) {
    ensureWinsock();
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return kNoFd;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::closesocket(s);
        return kNoFd;
    }
    return s;
}

long SendDatagramTo(Fd fd, const char* bytes, size_t size, uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return ::sendto(fd, bytes, static_cast<int>(size), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to);
}

long ReceiveDatagramFrom(Fd fd, char* buffer, size_t size, uint32_t& address, uint16_t& port) {
    sockaddr_storage from{};
    int length = sizeof from;
    const long received = ::recvfrom(fd, buffer, static_cast<int>(size), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
    address = 0;
    if (from.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
        address = ntohl(v4.sin_addr.s_addr);
        port = ntohs(v4.sin_port);
    } else {
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(from).sin6_port);
    }
    return received;
}

Fd BindDatagramV6Loopback(uint16_t port) {
    ensureWinsock();
    SOCKET s =
        WSASocketW(AF_INET6, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return kNoFd;
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    local.sin6_addr = in6addr_loopback;
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::closesocket(s);
        return kNoFd;
    }
    return s;
}

long SendDatagramToV6Loopback(Fd fd, const char* bytes, size_t size, uint16_t port) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_addr = in6addr_loopback;
    return ::sendto(fd, bytes, static_cast<int>(size), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to);
}

int PollFds(std::vector<PollEntry>& entries, int timeoutMs) {
    std::vector<WSAPOLLFD> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SHORT events = 0;
        if (entries[i].wanted & kCanRead)
            events |= POLLRDNORM;
        if (entries[i].wanted & kCanWrite)
            events |= POLLWRNORM;
        fds[i] = WSAPOLLFD{entries[i].fd, events, 0};
    }
    int result = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
    for (size_t i = 0; i < entries.size(); ++i) {
        const SHORT seen = result > 0 ? fds[i].revents : 0;
        entries[i].seen = ((seen & POLLRDNORM) ? kCanRead : 0u) |
                          ((seen & POLLWRNORM) ? kCanWrite : 0u) |
                          ((seen & (POLLHUP | POLLERR | POLLNVAL)) ? kHungUp : 0u);
    }
    return result;
}

bool WaitReadable(Fd fd, int timeoutMs) {
    std::vector<PollEntry> one{{fd, kCanRead}};
    return PollFds(one, timeoutMs) > 0;
}

// The handles of files, sockets and pipes that this process holds, from the
// system's handle table: what a descriptor is on POSIX. Handles of the run
// time's own (events, semaphores, threads) are left out, as they are no
// descriptors there. GetProcessHandleCount would count those too, and under
// Wine it always gives 0.
int OpenDescriptorCount() {
    using QuerySystem = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
    using QueryObject = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    static const auto querySystem = reinterpret_cast<QuerySystem>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    static const auto queryObject = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")));
    if (!querySystem || !queryObject)
        return -1;
    std::vector<char> buffer(1 << 20);
    ULONG length = 0;
    NTSTATUS status;
    while ((status = querySystem(kSystemHandleInformation, buffer.data(),
                                 static_cast<ULONG>(buffer.size()), &length)) ==
           kInfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        return -1;
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    const DWORD self = GetCurrentProcessId();
    std::map<BYTE, bool> isFile; // by the table's number of the type
    int count = 0;
    for (ULONG i = 0; i < table->count; ++i) {
        const HandleEntry& entry = table->entries[i];
        if (entry.processId != self)
            continue;
        auto known = isFile.find(entry.objectType);
        if (known == isFile.end()) {
            alignas(8) char name[512];
            ULONG size = 0;
            const bool named = queryObject(reinterpret_cast<HANDLE>(uintptr_t{entry.handle}),
                                           kObjectTypeInformation, name, sizeof name, &size) == 0;
            const auto* text = reinterpret_cast<const UNICODE_STRING*>(name);
            known =
                isFile
                    .emplace(entry.objectType,
                             named && std::wstring_view(text->Buffer, text->Length / 2) == L"File")
                    .first;
        }
        count += known->second;
    }
    return count;
}

int ThreadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == self;
    CloseHandle(snapshot);
    return count;
}

double ProcessorSeconds() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return 0;
    const auto seconds = [](const FILETIME& time) {
        return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime) /
               1e7; // in units of 100 ns
    };
    return seconds(kernel) + seconds(user);
}

bool RunningUnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

unsigned long ThisProcessId() {
    return GetCurrentProcessId();
}

// A short-lived child: the command interpreter, told to end at once.
unsigned long GoneProcessId() {
    char command[] = "cmd.exe /c exit";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process))
        return 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess); // the number is free once no handle holds the process
    return process.dwProcessId;
}

// The C library gives a sharing violation the reason of a denied access.
const char* const UnreadableFile::kReason = "Permission denied";

UnreadableFile::UnreadableFile(const std::filesystem::path& path) : m_path(path) {
    const HANDLE file = CreateFileW(m_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot hold the file open: error " +
                                 std::to_string(GetLastError()));
    m_handle = reinterpret_cast<std::uintptr_t>(file);
    m_held = true;
}

UnreadableFile::~UnreadableFile() {
    Release();
}

void UnreadableFile::Release() {
    if (!m_held)
        return;
    m_held = false;
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

namespace {

Fd newTcp(int family) {
    return newSocket(family);
}

} // namespace

namespace {

// address:port as the system's address; false for a text that is no address.
bool addressOf(const std::string& text, uint16_t port, sockaddr_storage& address, int& length) {
    address = {};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        length = sizeof v4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        length = sizeof v6;
        return true;
    }
    return false;
}

} // namespace

Fd ListenOn(const std::string& text, uint16_t port, int backlog) {
    sockaddr_storage address;
    int length = 0;
    if (!addressOf(text, port, address, length))
        return kNoFd;
    Fd fd = newTcp(address.ss_family);
    if (fd == kNoFd)
        return kNoFd;
    if (address.ss_family == AF_INET6) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, backlog) != 0) {
        CloseFd(fd);
        return kNoFd;
    }
    return fd;
}

Fd StartConnectTo(const std::string& text, uint16_t port) {
    sockaddr_storage address;
    int length = 0;
    if (!addressOf(text, port, address, length))
        return kNoFd;
    Fd fd = newTcp(address.ss_family);
    if (fd != kNoFd) {
        SetNonBlocking(fd);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    }
    return fd;
}

bool ConnectDatagram(Fd fd, const std::string& text, uint16_t port) {
    sockaddr_storage address;
    int length = 0;
    return addressOf(text, port, address, length) &&
           ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

} // namespace testing_support
