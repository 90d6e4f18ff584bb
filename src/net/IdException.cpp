#include "net/IdException.h"

#include "net/IdSocketErrors.h"
#include "net/SocketsOps.h"

EIdSocketError::EIdSocketError(int errorCode)
    : EIdException("Socket Error # " + std::to_string(errorCode) + "\r\n" +
                   std::string(IdErrors::Text(errorCode))),
      m_errorCode(errorCode) {}

void RaiseLastSocketError() {
    throw EIdSocketError(sockets::lastError());
}

void RaiseSocketError(int errorCode) {
    throw EIdSocketError(errorCode);
}
