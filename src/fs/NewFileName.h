#pragma once
// The names of a save's new files beside its target
// ("<target name>.<pid>-<n>.tmp"), made and recognised the same way by each
// platform's system calls. Any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace file_replace {

// The end of a new file's name beside the target, ".<pid>-<n>.tmp": a name
// that this save alone uses (n counts the names this process has made).
std::string NewFileSuffix(uint64_t processNumber);

// The number of the process whose save made the folder entry, when it is
// named as a new file of the target ("<target name>.<pid>-<n>.tmp") with a
// process number of at most processNumberDigits digits (the system's own
// widest); 0 for any other name.
template <class Char>
uint64_t SaverOf(std::basic_string_view<Char> entry, std::basic_string_view<Char> targetName,
                 size_t processNumberDigits);

} // namespace file_replace
