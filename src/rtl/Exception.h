#pragma once
// The program's exception root: every failure travels as one of these with a
// fixed English message, which the error display shows as it stands.

#include <stdexcept>
#include <string>

namespace rtl {

class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A text that the integer text rule rejects.
class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

} // namespace rtl
