#pragma once
// The network layer's exceptions, with their fixed messages.

#include "rtl/Exception.h"

#include <string>

class EIdException : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};

// Failures that end a connection quietly.
class EIdSilentException : public EIdException {
  public:
    using EIdException::EIdException;
};

class EIdSocketHandleError : public EIdException {
  public:
    using EIdException::EIdException;
};

class EIdCouldNotBindSocket : public EIdSocketHandleError {
  public:
    EIdCouldNotBindSocket()
        : EIdSocketHandleError("Could not bind socket. Address and port are already in use.") {}
};

class EIdInvalidSocket : public EIdException {
  public:
    EIdInvalidSocket() : EIdException("Cannot allocate socket.") {}
};

class EIdConnClosedGracefully : public EIdSilentException {
  public:
    EIdConnClosedGracefully() : EIdSilentException("Connection Closed Gracefully.") {}
};

// A socket call on a connection whose socket is already gone.
class EIdClosedSocket : public EIdException {
  public:
    EIdClosedSocket() : EIdException("Disconnected.") {}
};

class EIdAlreadyConnected : public EIdException {
  public:
    EIdAlreadyConnected() : EIdException("Already connected.") {}
};

class EIdNoExecuteSpecified : public EIdException {
  public:
    EIdNoExecuteSpecified() : EIdException("No execute handler found.") {}
};

// A failed socket call: "Socket Error # <n>\r\n<text>", n in ErrorCode.
class EIdSocketError : public EIdException {
  public:
    explicit EIdSocketError(int errorCode);
    int ErrorCode() const { return m_errorCode; }

  private:
    int m_errorCode;
};

// The Windows stack's two failures when it is made: its library cannot be
// loaded ("%s" is the library's name), or Winsock does not start.
class EIdStackCanNotLoadWinsock : public EIdException {
  public:
    explicit EIdStackCanNotLoadWinsock(const std::string& library)
        : EIdException(library + " could not be loaded.") {}
};

class EIdStackInitializationFailed : public EIdException {
  public:
    EIdStackInitializationFailed() : EIdException("Winsock Initialization Error.") {}
};

// Raise EIdSocketError for the calling thread's last failed call of the
// socket layer (sockets::lastError()), or for a number of the table.
[[noreturn]] void RaiseLastSocketError();
[[noreturn]] void RaiseSocketError(int errorCode);
