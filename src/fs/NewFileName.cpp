// The new files' names, written once for both platforms.

#include "fs/NewFileName.h"

#include <atomic>

namespace file_replace {

std::string NewFileSuffix(uint64_t processNumber) {
    static std::atomic<unsigned> counter{0};
    // appended in order: a literal put in front of a temporary string (an
    // insert at its start) makes GCC 12 at -O3 warn falsely of overlapping copies
    std::string suffix = ".";
    suffix += std::to_string(processNumber);
    suffix += '-';
    suffix += std::to_string(counter.fetch_add(1));
    suffix += ".tmp";
    return suffix;
}

template <class Char>
uint64_t SaverOf(std::basic_string_view<Char> entry, std::basic_string_view<Char> targetName,
                 size_t processNumberDigits) {
    if (entry.size() <= targetName.size() || !entry.starts_with(targetName) ||
        entry[targetName.size()] != Char('.'))
        return 0;
    const std::basic_string_view<Char> rest = entry.substr(targetName.size() + 1);
    constexpr Char kEnd[] = {Char('.'), Char('t'), Char('m'), Char('p'), Char(0)};
    const size_t endSize = std::char_traits<Char>::length(kEnd);
    const size_t dash = rest.find(Char('-'));
    if (dash == 0 || dash == rest.npos || dash > processNumberDigits || !rest.ends_with(kEnd))
        return 0;
    const std::basic_string_view<Char> count =
        rest.substr(dash + 1, rest.size() - dash - 1 - endSize);
    if (count.empty())
        return 0;
    for (Char c : count)
        if (c < Char('0') || c > Char('9'))
            return 0;
    uint64_t pid = 0;
    for (Char c : rest.substr(0, dash)) {
        if (c < Char('0') || c > Char('9'))
            return 0;
        pid = pid * 10 + static_cast<uint64_t>(c - Char('0'));
    }
    return pid <= 0xFFFFFFFFu ? pid : 0;
}

template uint64_t SaverOf<char>(std::string_view, std::string_view, size_t);
template uint64_t SaverOf<wchar_t>(std::wstring_view, std::wstring_view, size_t);

} // namespace file_replace
