#include "rtl/LocalTime.h"

namespace rtl {

bool BrokenDownTime(std::time_t time, std::tm& local, std::tm& utc) {
    return localtime_s(&local, &time) == 0 && gmtime_s(&utc, &time) == 0;
}

} // namespace rtl
