// The socket layer's errors on Windows: Winsock's numbers are the program's,
// so a code translates to itself; the table below says so by name, checked
// when this file is compiled. The calling thread's last failure is Winsock's.

#include "net/SocketsOps.h"

#include "net/IdSocketErrors.h"
#include "net/WinsockApi.h"

#include <iterator>

namespace {

struct Same {
    int winsock;
    int program;
};

constexpr Same kSame[] = {
    {WSAEINTR, IdErrors::kEINTR},
    {WSAEBADF, IdErrors::kEBADF},
    {WSAEACCES, IdErrors::kEACCES},
    {WSAEFAULT, IdErrors::kEFAULT},
    {WSAEINVAL, IdErrors::kEINVAL},
    {WSAEMFILE, IdErrors::kEMFILE},
    {WSAEWOULDBLOCK, IdErrors::kEWOULDBLOCK},
    {WSAEINPROGRESS, IdErrors::kEINPROGRESS},
    {WSAEALREADY, IdErrors::kEALREADY},
    {WSAENOTSOCK, IdErrors::kENOTSOCK},
    {WSAEDESTADDRREQ, IdErrors::kEDESTADDRREQ},
    {WSAEMSGSIZE, IdErrors::kEMSGSIZE},
    {WSAEPROTOTYPE, IdErrors::kEPROTOTYPE},
    {WSAENOPROTOOPT, IdErrors::kENOPROTOOPT},
    {WSAEPROTONOSUPPORT, IdErrors::kEPROTONOSUPPORT},
    {WSAESOCKTNOSUPPORT, IdErrors::kESOCKTNOSUPPORT},
    {WSAEOPNOTSUPP, IdErrors::kEOPNOTSUPP},
    {WSAEPFNOSUPPORT, IdErrors::kEPFNOSUPPORT},
    {WSAEAFNOSUPPORT, IdErrors::kEAFNOSUPPORT},
    {WSAEADDRINUSE, IdErrors::kEADDRINUSE},
    {WSAEADDRNOTAVAIL, IdErrors::kEADDRNOTAVAIL},
    {WSAENETDOWN, IdErrors::kENETDOWN},
    {WSAENETUNREACH, IdErrors::kENETUNREACH},
    {WSAENETRESET, IdErrors::kENETRESET},
    {WSAECONNABORTED, IdErrors::kECONNABORTED},
    {WSAECONNRESET, IdErrors::kECONNRESET},
    {WSAENOBUFS, IdErrors::kENOBUFS},
    {WSAEISCONN, IdErrors::kEISCONN},
    {WSAENOTCONN, IdErrors::kENOTCONN},
    {WSAESHUTDOWN, IdErrors::kESHUTDOWN},
    {WSAETOOMANYREFS, IdErrors::kETOOMANYREFS},
    {WSAETIMEDOUT, IdErrors::kETIMEDOUT},
    {WSAECONNREFUSED, IdErrors::kECONNREFUSED},
    {WSAELOOP, IdErrors::kELOOP},
    {WSAENAMETOOLONG, IdErrors::kENAMETOOLONG},
    {WSAEHOSTDOWN, IdErrors::kEHOSTDOWN},
    {WSAEHOSTUNREACH, IdErrors::kEHOSTUNREACH},
    {WSAENOTEMPTY, IdErrors::kENOTEMPTY},
    {WSAHOST_NOT_FOUND, IdErrors::kHOST_NOT_FOUND},
    {WSATRY_AGAIN, IdErrors::kTRY_AGAIN},
    {WSANO_RECOVERY, IdErrors::kNO_RECOVERY},
    {WSANO_DATA, IdErrors::kNO_DATA},
};

constexpr bool allSame() {
    for (const Same& s : kSame)
        if (s.winsock != s.program)
            return false;
    return true;
}
static_assert(allSame(), "Winsock's numbers are the program's");
static_assert(std::size(kSame) == std::size(IdErrors::kTable), "every number of the table");

} // namespace

namespace sockets {

int lastError() {
    return winsock::api().WSAGetLastError();
}

int fromSystemError(int code) {
    return code;
}

// getaddrinfo gives Winsock's numbers: WSAHOST_NOT_FOUND and its kin.
int fromLookupError(int result, int) {
    return result;
}

} // namespace sockets
