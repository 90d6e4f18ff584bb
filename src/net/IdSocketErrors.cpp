#include "net/IdSocketErrors.h"

namespace IdErrors {
namespace {

// A number listed twice, or out of its place, would give one of its two
// entries no say.
constexpr bool ascending() {
    for (size_t i = 1; i < std::size(kTable); ++i)
        if (kTable[i - 1]->number >= kTable[i]->number)
            return false;
    return true;
}
static_assert(ascending(), "the table lists every number once, in ascending order");

} // namespace

std::string_view Text(int errorCode) {
    for (const TSocketError* e : kTable)
        if (e->number == errorCode)
            return e->text;
    return {};
}

} // namespace IdErrors
