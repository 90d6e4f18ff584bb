#pragma once
// What the POSIX files of the socket layer share: an endpoint as the
// system's address and back. POSIX files only.

#include "net/IpAddress.h"

#include <sys/socket.h>

namespace sockets {

// An endpoint as the system's address of its family, and the length to pass.
socklen_t toAddress(const Endpoint& endpoint, sockaddr_storage& storage);
// The system's address as an endpoint; one of another family is 0.0.0.0:0.
Endpoint fromAddress(const sockaddr_storage& storage);

} // namespace sockets
