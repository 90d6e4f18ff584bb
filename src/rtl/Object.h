#pragma once
// Root of objects that are owned through an untyped slot (a thread's data).

namespace rtl {

class TObject {
  public:
    virtual ~TObject() = default;
};

} // namespace rtl
