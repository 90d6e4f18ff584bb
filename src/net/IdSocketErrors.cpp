#include "net/IdSocketErrors.h"

#include "net/IdException.h"

#include <cerrno>
#include <netdb.h>

namespace IdErrors {
namespace {

struct ErrorEntry {
    int errnoValue;
    int code;
    std::string_view text;
};

// errno, the number the program reports, and that number's text.
constexpr ErrorEntry kTable[] = {
    {EINTR, 10004, "Interrupted system call."},
    {EBADF, 10009, "Bad file number."},
    {EACCES, 10013, "Access denied."},
    {EFAULT, 10014, "Bad address."},
    {EINVAL, 10022, "Invalid argument."},
    {EMFILE, 10024, "Too many open files."},
    {EWOULDBLOCK, 10035, "Operation would block. "},
    {EINPROGRESS, 10036, "Operation now in progress."},
    {EALREADY, 10037, "Operation already in progress."},
    {ENOTSOCK, 10038, "Socket operation on non-socket."},
    {EDESTADDRREQ, 10039, "Destination address required."},
    {EMSGSIZE, 10040, "Message too long."},
    {EPROTOTYPE, 10041, "Protocol wrong type for socket."},
    {ENOPROTOOPT, 10042, "Bad protocol option."},
    {EPROTONOSUPPORT, 10043, "Protocol not supported."},
    {ESOCKTNOSUPPORT, 10044, "Socket type not supported."},
    {EOPNOTSUPP, 10045, "Operation not supported on socket."},
    {EPFNOSUPPORT, 10046, "Protocol family not supported."},
    {EAFNOSUPPORT, 10047, "Address family not supported by protocol family."},
    {EADDRINUSE, 10048, "Address already in use."},
    {EADDRNOTAVAIL, 10049, "Cannot assign requested address."},
    {ENETDOWN, 10050, "Network is down."},
    {ENETUNREACH, 10051, "Network is unreachable."},
    {ENETRESET, 10052, "Net dropped connection or reset."},
    {ECONNABORTED, 10053, "Software caused connection abort."},
    {ECONNRESET, 10054, "Connection reset by peer."},
    {ENOBUFS, 10055, "No buffer space available."},
    {EISCONN, 10056, "Socket is already connected."},
    {ENOTCONN, 10057, "Socket is not connected."},
    {ESHUTDOWN, 10058, "Cannot send or receive after socket is closed."},
    {ETOOMANYREFS, 10059, "Too many references, cannot splice."},
    {ETIMEDOUT, 10060, "Connection timed out."},
    {ECONNREFUSED, 10061, "Connection refused."},
    {ELOOP, 10062, "Too many levels of symbolic links."},
    {ENAMETOOLONG, 10063, "File name too long."},
    {EHOSTDOWN, 10064, "Host is down."},
    {EHOSTUNREACH, 10065, "No route to host."},
    {ENOTEMPTY, 10066, "Directory not empty"},
};

// Codes that share a number with one above: a send after a shutdown of our
// own sending side is EPIPE here, "cannot send after shutdown" there; a full
// system file table counts as too many open files; no memory as no buffers.
constexpr ErrorEntry kAliases[] = {
    {EPIPE, 10058, {}},
    {ENFILE, 10024, {}},
    {ENOMEM, 10055, {}},
};

} // namespace

int FromErrno(int errnoValue) {
    for (const ErrorEntry& e : kTable)
        if (e.errnoValue == errnoValue)
            return e.code;
    for (const ErrorEntry& e : kAliases)
        if (e.errnoValue == errnoValue)
            return e.code;
    return errnoValue;
}

int FromLookupError(int gaiResult, int errnoValue) {
    switch (gaiResult) {
    case EAI_NONAME:
        return kHOST_NOT_FOUND;
    case EAI_AGAIN:
        return kTRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return kNO_DATA;
#endif
    case EAI_MEMORY:
        return kENOBUFS;
    case EAI_SYSTEM:
        return FromErrno(errnoValue);
    default:
        return kNO_RECOVERY;
    }
}

std::string_view Text(int errorCode) {
    for (const ErrorEntry& e : kTable)
        if (e.code == errorCode)
            return e.text;
    return {};
}

} // namespace IdErrors

EIdSocketError::EIdSocketError(int errorCode)
    : EIdException("Socket Error # " + std::to_string(errorCode) + "\r\n" +
                   std::string(IdErrors::Text(errorCode))),
      m_errorCode(errorCode) {}

void RaiseLastSocketError() {
    throw EIdSocketError(IdErrors::FromErrno(errno));
}

void RaiseSocketError(int errorCode) {
    throw EIdSocketError(errorCode);
}
