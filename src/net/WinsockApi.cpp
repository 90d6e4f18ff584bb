// The Winsock loader: the libraries loaded when the stack is made, their
// entry points looked up by name, and the small conversions that the
// Windows files share.

#include "net/WinsockApi.h"

#include <cstring>

namespace winsock {
namespace {

struct Loaded {
    HMODULE library = nullptr;
    HMODULE ws2 = nullptr;
    Api api;
};

Loaded gLoaded;

template <typename Function> bool find(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return function != nullptr;
}

// Looks every entry point up; false when one is missing.
bool findEntryPoints(HMODULE library, HMODULE ws2, Api& a) {
    return find(library, "WSAStartup", a.WSAStartup) && find(library, "WSACleanup", a.WSACleanup) &&
           find(library, "WSAGetLastError", a.WSAGetLastError) &&
           find(library, "WSASetLastError", a.WSASetLastError) &&
           find(library, "socket", a.socket) && find(library, "closesocket", a.closesocket) &&
           find(library, "shutdown", a.shutdown) && find(library, "setsockopt", a.setsockopt) &&
           find(library, "getsockopt", a.getsockopt) &&
           find(library, "ioctlsocket", a.ioctlsocket) && find(library, "bind", a.bind) &&
           find(library, "listen", a.listen) && find(library, "accept", a.accept) &&
           find(library, "connect", a.connect) && find(library, "getsockname", a.getsockname) &&
           find(library, "getpeername", a.getpeername) && find(library, "recv", a.recv) &&
           find(library, "send", a.send) && find(library, "recvfrom", a.recvfrom) &&
           find(library, "sendto", a.sendto) && find(library, "select", a.select) &&
           find(library, "gethostname", a.gethostname) && find(ws2, "WSAPoll", a.WSAPoll) &&
           find(ws2, "WSAIoctl", a.WSAIoctl) && find(ws2, "getaddrinfo", a.getaddrinfo) &&
           find(ws2, "freeaddrinfo", a.freeaddrinfo);
}

void release(Loaded& loaded) {
    if (loaded.ws2)
        FreeLibrary(loaded.ws2);
    if (loaded.library)
        FreeLibrary(loaded.library);
    loaded = Loaded{};
}

// From the system's folder by its full path: a library of the same name
// beside the executable (a download folder) is never loaded in its place, as
// the search by bare name would.
HMODULE loadSystemLibrary(const std::string& name) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    const std::wstring path =
        std::wstring(folder, length) + L"\\" + std::wstring(name.begin(), name.end());
    return LoadLibraryW(path.c_str());
}

} // namespace

const Api& api() {
    return gLoaded.api;
}

bool load(const std::string& library) {
    Loaded loaded;
    loaded.library = loadSystemLibrary(library);
    loaded.ws2 = loaded.library ? loadSystemLibrary("ws2_32.dll") : nullptr;
    if (!loaded.library || !loaded.ws2 ||
        !findEntryPoints(loaded.library, loaded.ws2, loaded.api)) {
        release(loaded);
        return false;
    }
    find(loaded.ws2, "WSASendMsg", loaded.api.WSASendMsg);
    gLoaded = loaded;
    return true;
}

void unload() {
    release(gLoaded);
}

sockaddr_in toAddress(uint32_t address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = static_cast<u_short>((port >> 8) | ((port & 0xFF) << 8));
    const uint32_t a = address;
    result.sin_addr.s_addr = static_cast<u_long>(((a & 0xFF) << 24) | ((a & 0xFF00) << 8) |
                                                 ((a >> 8) & 0xFF00) | (a >> 24));
    return result;
}

uint32_t addressOf(const sockaddr_in& address) {
    const auto* ip = reinterpret_cast<const unsigned char*>(&address.sin_addr);
    return (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) | (uint32_t{ip[2]} << 8) | ip[3];
}

uint16_t portOf(const sockaddr_in& address) {
    const auto* port = reinterpret_cast<const unsigned char*>(&address.sin_port);
    return static_cast<uint16_t>((port[0] << 8) | port[1]);
}

int toAddress(const sockets::Endpoint& endpoint, sockaddr_storage& storage) {
    storage = {};
    if (endpoint.address.IsV4()) {
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address = toAddress(endpoint.address.V4Value(), endpoint.port);
        return sizeof address;
    }
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    auto* port = reinterpret_cast<unsigned char*>(&address.sin6_port);
    port[0] = static_cast<unsigned char>(endpoint.port >> 8);
    port[1] = static_cast<unsigned char>(endpoint.port & 0xFF);
    std::memcpy(&address.sin6_addr, endpoint.address.bytes.data(), 16);
    address.sin6_scope_id = endpoint.address.scope;
    return sizeof address;
}

sockets::Endpoint fromAddress(const sockaddr_storage& storage) {
    sockets::Endpoint endpoint;
    if (storage.ss_family == AF_INET) {
        const auto& address = reinterpret_cast<const sockaddr_in&>(storage);
        endpoint.address = sockets::IpAddress::V4(addressOf(address));
        endpoint.port = portOf(address);
    } else if (storage.ss_family == AF_INET6) {
        const auto& address = reinterpret_cast<const sockaddr_in6&>(storage);
        std::array<uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &address.sin6_addr, 16);
        endpoint.address = sockets::IpAddress::V6(bytes, address.sin6_scope_id);
        const auto* port = reinterpret_cast<const unsigned char*>(&address.sin6_port);
        endpoint.port = static_cast<uint16_t>((port[0] << 8) | port[1]);
    }
    return endpoint;
}

bool inSet(const fd_set& set, SOCKET s) {
    for (u_int i = 0; i < set.fd_count; ++i)
        if (set.fd_array[i] == s)
            return true;
    return false;
}

void notInherited(SOCKET s) {
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

bool makeNonBlocking(SOCKET s) {
    u_long on = 1;
    return api().ioctlsocket(s, FIONBIO, &on) == 0;
}

} // namespace winsock
