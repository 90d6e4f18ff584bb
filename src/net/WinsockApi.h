#pragma once
// Winsock as the Windows files of the network layer reach it: the entry
// points looked up by name when the stack is made (WinsockApi.cpp), and the
// few conversions that each of those files needs. Windows files only.

#include <winsock2.h>
#include <ws2tcpip.h>
// Windows' own header after Winsock's.
#include <windows.h>

#include "net/IpAddress.h"

#include <cstdint>
#include <string>

namespace winsock {

struct Api {
    decltype(&::WSAStartup) WSAStartup = nullptr;
    decltype(&::WSACleanup) WSACleanup = nullptr;
    decltype(&::WSAGetLastError) WSAGetLastError = nullptr;
    decltype(&::WSASetLastError) WSASetLastError = nullptr;
    decltype(&::socket) socket = nullptr;
    decltype(&::closesocket) closesocket = nullptr;
    decltype(&::shutdown) shutdown = nullptr;
    decltype(&::setsockopt) setsockopt = nullptr;
    decltype(&::getsockopt) getsockopt = nullptr;
    decltype(&::ioctlsocket) ioctlsocket = nullptr;
    decltype(&::bind) bind = nullptr;
    decltype(&::listen) listen = nullptr;
    decltype(&::accept) accept = nullptr;
    decltype(&::connect) connect = nullptr;
    decltype(&::getsockname) getsockname = nullptr;
    decltype(&::getpeername) getpeername = nullptr;
    decltype(&::recv) recv = nullptr;
    decltype(&::send) send = nullptr;
    decltype(&::recvfrom) recvfrom = nullptr;
    decltype(&::sendto) sendto = nullptr;
    decltype(&::select) select = nullptr;
    decltype(&::gethostname) gethostname = nullptr;
    decltype(&::WSAPoll) WSAPoll = nullptr;
    decltype(&::WSAIoctl) WSAIoctl = nullptr;
    decltype(&::getaddrinfo) getaddrinfo = nullptr;
    decltype(&::freeaddrinfo) freeaddrinfo = nullptr;
    // Windows Vista and later: null where ws2_32.dll lacks it, and a
    // datagram's answer then leaves from the system's choice of address.
    decltype(&::WSASendMsg) WSASendMsg = nullptr;
};

// The entry points: filled by load() and emptied by unload(), both under
// the stack's own lock; every other call comes from a holder of the stack,
// in between.
const Api& api();

// Loads library (whose entry points are looked up by name) and ws2_32.dll
// (for the calls that library lacks: WSAPoll, WSAIoctl, getaddrinfo); false, with
// nothing loaded, when either cannot be loaded or lacks an entry point.
bool load(const std::string& library);
void unload();

// An IPv4 address and port in host byte order as the system's address, and
// back. (No htonl: wsock32.dll's own is looked up nowhere.)
sockaddr_in toAddress(uint32_t address, uint16_t port);
uint32_t addressOf(const sockaddr_in& address);
uint16_t portOf(const sockaddr_in& address);
// An endpoint of either family as the system's address, with the length to
// pass; and back (an address of another family is 0.0.0.0:0).
int toAddress(const sockets::Endpoint& endpoint, sockaddr_storage& storage);
sockets::Endpoint fromAddress(const sockaddr_storage& storage);

// FD_ISSET without its helper, which only ws2_32.dll's import library has.
bool inSet(const fd_set& set, SOCKET s);
// Not inherited by programs this one starts.
void notInherited(SOCKET s);
bool makeNonBlocking(SOCKET s);

} // namespace winsock
