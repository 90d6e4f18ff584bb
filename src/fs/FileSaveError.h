#pragma once
// The file replacement's one failure, raised by its decisions and by the
// system's calls of each platform alike. Any thread.

#include "rtl/Exception.h"

// A file that could not be saved; the message names the file and the
// system's reason.
class EFileSaveError : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};
