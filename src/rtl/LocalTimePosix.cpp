#include "rtl/LocalTime.h"

namespace rtl {

bool BrokenDownTime(std::time_t time, std::tm& local, std::tm& utc) {
    return localtime_r(&time, &local) != nullptr && gmtime_r(&time, &utc) != nullptr;
}

} // namespace rtl
