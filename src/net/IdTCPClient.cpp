#include "net/IdTCPClient.h"

#include "net/IdException.h"
#include "net/IdHostLookup.h"
#include "net/IdSocketErrors.h"
#include "rtl/IntText.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

bool equalsIgnoringCase(const std::string& text, std::string_view word) {
    return std::equal(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == b;
    });
}

// The empty host is this machine, as a lookup of the empty name answers on
// the platform the program comes from: the first IPv4 address of the
// machine's own name, or the loopback address when that name gives none.
std::string thisMachine() {
    std::string ownName = IdLookup::LocalHostName();
    if (!ownName.empty()) {
        try {
            return IdLookup::HostAddress(ownName);
        } catch (const EIdSocketError&) {
        }
    }
    return "127.0.0.1";
}

} // namespace

std::optional<std::array<int, 4>> TIdTCPClient::ParseDottedQuad(const std::string& text) {
    // Cut at the first three dots; the fourth part keeps any further dot, so
    // five numbers are no dotted quad.
    std::array<int, 4> parts{};
    std::string_view rest = text;
    for (int part = 0; part < 4; ++part) {
        size_t dot = part < 3 ? rest.find('.') : std::string_view::npos;
        if (part < 3 && dot == std::string_view::npos)
            return std::nullopt;
        std::optional<int32_t> value = rtl::TryStrToInt(rest.substr(0, dot));
        if (!value || *value < 0 || *value > 255)
            return std::nullopt;
        parts[static_cast<size_t>(part)] = *value;
        if (part < 3)
            rest.remove_prefix(dot + 1);
    }
    return parts;
}

bool TIdTCPClient::IsDottedQuad(const std::string& text) {
    return ParseDottedQuad(text).has_value();
}

std::string TIdTCPClient::ResolveHost(const std::string& host) {
    if (equalsIgnoringCase(host, "LOCALHOST"))
        return "127.0.0.1";
    // The four numbers as the integer text rule reads them, so that "010" is
    // ten and "$7F" is 127, as everywhere else in the program.
    if (auto quad = ParseDottedQuad(host))
        return std::to_string((*quad)[0]) + "." + std::to_string((*quad)[1]) + "." +
               std::to_string((*quad)[2]) + "." + std::to_string((*quad)[3]);
    if (host.empty())
        return thisMachine();
    return IdLookup::HostAddress(host);
}

void TIdTCPClient::OpenConnection(TIdStackSocketHandle watch) {
    open(nullptr, watch);
}

void TIdTCPClient::OpenConnectionTo(const std::string& address, TIdStackSocketHandle watch) {
    open(&address, watch);
}

void TIdTCPClient::open(const std::string* address, TIdStackSocketHandle watch) {
    if (m_socket.HandleAllocated())
        throw EIdAlreadyConnected();
    resetState();
    m_socket.AllocateSocket(true);
    try {
        // A bind to every local address and port 0 is what connect() does by
        // itself; only a given address needs the call. The system still
        // chooses the local port, but at connect time, so that ports in
        // TIME_WAIT towards other targets do not run the range dry.
        if (!BoundIP.empty()) {
            int noPort = 1;
            ::setsockopt(SocketHandle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPort,
                         sizeof noPort);
            m_socket.Bind(BoundIP, 0);
        }
        const std::string resolved = address ? *address : ResolveHost(Host);
        if (!UseNagle) {
            int on = 1;
            ::setsockopt(SocketHandle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        if (KeepAlive) {
            int on = 1;
            ::setsockopt(SocketHandle(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        }
        if (OOBInline)
            m_socket.SetOOBInline();
        connectWatching(resolved, watch);
    } catch (...) {
        try {
            CloseConnection();
        } catch (...) {
        }
        throw;
    }
}

void TIdTCPClient::connectWatching(const std::string& address, TIdStackSocketHandle watch) {
    sockaddr_in target{};
    if (!MakeIPv4Address(address, Port, target))
        RaiseSocketError(IdErrors::FromErrno(EADDRNOTAVAIL));
    int fd = SocketHandle();
    // The socket connects without blocking so that the wait can also watch
    // the client's socket: a stop shuts that one down, and the connect is
    // abandoned.
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    if (result != 0 && errno != EINPROGRESS)
        RaiseLastSocketError();
    while (result != 0) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {watch, 0, 0}};
        int ready = ::poll(fds, watch == Id_INVALID_SOCKET ? 1 : 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            RaiseLastSocketError();
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            RaiseSocketError(IdErrors::kECONNABORTED);
        if (fds[0].revents == 0)
            continue;
        // Writable without an error or a hang-up: connected. Only a failed
        // connect needs the question for its error.
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0)
                RaiseSocketError(IdErrors::FromErrno(error));
        }
        result = 0;
    }
    ::fcntl(fd, F_SETFL, 0); // blocking from here on, as every other socket
    m_socket.SetPeer(target.sin_addr.s_addr, ntohs(target.sin_port));
}
