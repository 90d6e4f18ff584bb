// The socket layer's errors on POSIX: errno values and a resolver's failures
// translated, by name, to the program's numbers, and the calling thread's
// last failure, which every failing call of the layer records.

#include "net/SocketsOps.h"

#include "net/IdSocketErrors.h"
#include "net/SocketErrorsPosix.h"

#include <cerrno>
#include <netdb.h>

namespace {

struct Translation {
    int errnoValue;
    int code;
};

// A send after a shutdown of our own sending side is EPIPE here, "cannot
// send after shutdown" there; a full system file table counts as too many
// open files; no memory as no buffers.
constexpr Translation kTranslations[] = {
    {EINTR, IdErrors::kEINTR},
    {EBADF, IdErrors::kEBADF},
    {EACCES, IdErrors::kEACCES},
    {EFAULT, IdErrors::kEFAULT},
    {EINVAL, IdErrors::kEINVAL},
    {EMFILE, IdErrors::kEMFILE},
    {EWOULDBLOCK, IdErrors::kEWOULDBLOCK},
    {EINPROGRESS, IdErrors::kEINPROGRESS},
    {EALREADY, IdErrors::kEALREADY},
    {ENOTSOCK, IdErrors::kENOTSOCK},
    {EDESTADDRREQ, IdErrors::kEDESTADDRREQ},
    {EMSGSIZE, IdErrors::kEMSGSIZE},
    {EPROTOTYPE, IdErrors::kEPROTOTYPE},
    {ENOPROTOOPT, IdErrors::kENOPROTOOPT},
    {EPROTONOSUPPORT, IdErrors::kEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, IdErrors::kESOCKTNOSUPPORT},
    {EOPNOTSUPP, IdErrors::kEOPNOTSUPP},
    {EPFNOSUPPORT, IdErrors::kEPFNOSUPPORT},
    {EAFNOSUPPORT, IdErrors::kEAFNOSUPPORT},
    {EADDRINUSE, IdErrors::kEADDRINUSE},
    {EADDRNOTAVAIL, IdErrors::kEADDRNOTAVAIL},
    {ENETDOWN, IdErrors::kENETDOWN},
    {ENETUNREACH, IdErrors::kENETUNREACH},
    {ENETRESET, IdErrors::kENETRESET},
    {ECONNABORTED, IdErrors::kECONNABORTED},
    {ECONNRESET, IdErrors::kECONNRESET},
    {ENOBUFS, IdErrors::kENOBUFS},
    {EISCONN, IdErrors::kEISCONN},
    {ENOTCONN, IdErrors::kENOTCONN},
    {ESHUTDOWN, IdErrors::kESHUTDOWN},
    {ETOOMANYREFS, IdErrors::kETOOMANYREFS},
    {ETIMEDOUT, IdErrors::kETIMEDOUT},
    {ECONNREFUSED, IdErrors::kECONNREFUSED},
    {ELOOP, IdErrors::kELOOP},
    {ENAMETOOLONG, IdErrors::kENAMETOOLONG},
    {EHOSTDOWN, IdErrors::kEHOSTDOWN},
    {EHOSTUNREACH, IdErrors::kEHOSTUNREACH},
    {ENOTEMPTY, IdErrors::kENOTEMPTY},
    {EPIPE, IdErrors::kESHUTDOWN},
    {ENFILE, IdErrors::kEMFILE},
    {ENOMEM, IdErrors::kENOBUFS},
};

// The calling thread's last failure, in the program's numbering.
thread_local int tLastError = 0;

} // namespace

namespace sockets {

int lastError() {
    return tLastError;
}

int fromSystemError(int code) {
    for (const Translation& t : kTranslations)
        if (t.errnoValue == code)
            return t.code;
    return code;
}

int fromLookupError(int gaiResult, int errnoValue) {
    switch (gaiResult) {
    case EAI_NONAME:
        return IdErrors::kHOST_NOT_FOUND;
    case EAI_AGAIN:
        return IdErrors::kTRY_AGAIN;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return IdErrors::kNO_DATA;
    case EAI_MEMORY:
        return IdErrors::kENOBUFS;
    case EAI_SYSTEM:
        return fromSystemError(errnoValue);
    default:
        return IdErrors::kNO_RECOVERY;
    }
}

void recordFailure(int code) {
    tLastError = code;
}

void recordErrno() {
    tLastError = fromSystemError(errno);
}

} // namespace sockets
