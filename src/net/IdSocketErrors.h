#pragma once
// The socket error numbers that the program reports (Winsock's numbering, on
// every platform) and their texts. The system's own codes are translated to
// them in one place per platform (sockets::fromSystemError).

#include <string_view>

namespace IdErrors {

constexpr int kEINTR = 10004;
constexpr int kEBADF = 10009;
constexpr int kEINVAL = 10022;
constexpr int kEMFILE = 10024;
constexpr int kEWOULDBLOCK = 10035;
constexpr int kEADDRINUSE = 10048;
constexpr int kEADDRNOTAVAIL = 10049;
constexpr int kECONNABORTED = 10053;
constexpr int kECONNRESET = 10054;
constexpr int kENOBUFS = 10055;
constexpr int kESHUTDOWN = 10058;
constexpr int kETIMEDOUT = 10060;
constexpr int kECONNREFUSED = 10061;
// Failed host lookups.
constexpr int kHOST_NOT_FOUND = 11001;
constexpr int kTRY_AGAIN = 11002;
constexpr int kNO_RECOVERY = 11003;
constexpr int kNO_DATA = 11004;

// The text of a number; empty for a number without one.
std::string_view Text(int errorCode);

} // namespace IdErrors

// Raise EIdSocketError for the calling thread's last failed socket call.
[[noreturn]] void RaiseLastSocketError();
[[noreturn]] void RaiseSocketError(int errorCode);
