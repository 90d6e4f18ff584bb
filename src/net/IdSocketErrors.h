#pragma once
// The one table of the socket error numbers that the program reports:
// Winsock's numbering on every platform, each number with its name and its
// text. Every file names a number by its entry here; the system's own codes
// are translated to these entries by name, once per platform
// (SocketErrorsPosix.cpp, SocketErrorsWin.cpp). Any thread.

#include <iterator>
#include <string_view>

namespace IdErrors {

// One entry: the number, and its text ("" for a number that has none, such
// as those of a failed lookup). It reads as its number wherever an int is
// wanted.
struct TSocketError {
    int number;
    std::string_view text;
    constexpr operator int() const { return number; }
};

inline constexpr TSocketError kEINTR{10004, "Interrupted system call."};
inline constexpr TSocketError kEBADF{10009, "Bad file number."};
inline constexpr TSocketError kEACCES{10013, "Access denied."};
inline constexpr TSocketError kEFAULT{10014, "Bad address."};
inline constexpr TSocketError kEINVAL{10022, "Invalid argument."};
inline constexpr TSocketError kEMFILE{10024, "Too many open files."};
inline constexpr TSocketError kEWOULDBLOCK{10035, "Operation would block. "};
inline constexpr TSocketError kEINPROGRESS{10036, "Operation now in progress."};
inline constexpr TSocketError kEALREADY{10037, "Operation already in progress."};
inline constexpr TSocketError kENOTSOCK{10038, "Socket operation on non-socket."};
inline constexpr TSocketError kEDESTADDRREQ{10039, "Destination address required."};
inline constexpr TSocketError kEMSGSIZE{10040, "Message too long."};
inline constexpr TSocketError kEPROTOTYPE{10041, "Protocol wrong type for socket."};
inline constexpr TSocketError kENOPROTOOPT{10042, "Bad protocol option."};
inline constexpr TSocketError kEPROTONOSUPPORT{10043, "Protocol not supported."};
inline constexpr TSocketError kESOCKTNOSUPPORT{10044, "Socket type not supported."};
inline constexpr TSocketError kEOPNOTSUPP{10045, "Operation not supported on socket."};
inline constexpr TSocketError kEPFNOSUPPORT{10046, "Protocol family not supported."};
inline constexpr TSocketError kEAFNOSUPPORT{10047,
                                            "Address family not supported by protocol family."};
inline constexpr TSocketError kEADDRINUSE{10048, "Address already in use."};
inline constexpr TSocketError kEADDRNOTAVAIL{10049, "Cannot assign requested address."};
inline constexpr TSocketError kENETDOWN{10050, "Network is down."};
inline constexpr TSocketError kENETUNREACH{10051, "Network is unreachable."};
inline constexpr TSocketError kENETRESET{10052, "Net dropped connection or reset."};
inline constexpr TSocketError kECONNABORTED{10053, "Software caused connection abort."};
inline constexpr TSocketError kECONNRESET{10054, "Connection reset by peer."};
inline constexpr TSocketError kENOBUFS{10055, "No buffer space available."};
inline constexpr TSocketError kEISCONN{10056, "Socket is already connected."};
inline constexpr TSocketError kENOTCONN{10057, "Socket is not connected."};
inline constexpr TSocketError kESHUTDOWN{10058, "Cannot send or receive after socket is closed."};
inline constexpr TSocketError kETOOMANYREFS{10059, "Too many references, cannot splice."};
inline constexpr TSocketError kETIMEDOUT{10060, "Connection timed out."};
inline constexpr TSocketError kECONNREFUSED{10061, "Connection refused."};
inline constexpr TSocketError kELOOP{10062, "Too many levels of symbolic links."};
inline constexpr TSocketError kENAMETOOLONG{10063, "File name too long."};
inline constexpr TSocketError kEHOSTDOWN{10064, "Host is down."};
inline constexpr TSocketError kEHOSTUNREACH{10065, "No route to host."};
inline constexpr TSocketError kENOTEMPTY{10066, "Directory not empty"};
// A failed host lookup: numbers without a text.
inline constexpr TSocketError kHOST_NOT_FOUND{11001, ""};
inline constexpr TSocketError kTRY_AGAIN{11002, ""};
inline constexpr TSocketError kNO_RECOVERY{11003, ""};
inline constexpr TSocketError kNO_DATA{11004, ""};

// Every entry above, in ascending order of number: what Text() looks in.
inline constexpr const TSocketError* kTable[] = {
    &kEINTR,           &kEBADF,        &kEACCES,       &kEFAULT,         &kEINVAL,
    &kEMFILE,          &kEWOULDBLOCK,  &kEINPROGRESS,  &kEALREADY,       &kENOTSOCK,
    &kEDESTADDRREQ,    &kEMSGSIZE,     &kEPROTOTYPE,   &kENOPROTOOPT,    &kEPROTONOSUPPORT,
    &kESOCKTNOSUPPORT, &kEOPNOTSUPP,   &kEPFNOSUPPORT, &kEAFNOSUPPORT,   &kEADDRINUSE,
    &kEADDRNOTAVAIL,   &kENETDOWN,     &kENETUNREACH,  &kENETRESET,      &kECONNABORTED,
    &kECONNRESET,      &kENOBUFS,      &kEISCONN,      &kENOTCONN,       &kESHUTDOWN,
    &kETOOMANYREFS,    &kETIMEDOUT,    &kECONNREFUSED, &kELOOP,          &kENAMETOOLONG,
    &kEHOSTDOWN,       &kEHOSTUNREACH, &kENOTEMPTY,    &kHOST_NOT_FOUND, &kTRY_AGAIN,
    &kNO_RECOVERY,     &kNO_DATA,
};

// The text of a number; empty for a number without one.
std::string_view Text(int errorCode);

} // namespace IdErrors
