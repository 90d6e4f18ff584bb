#pragma once
// kestrana --reload: asks the program without its window that holds the
// mapping file to read it again now, and prints that program's report.
// Main thread.

#include <ostream>
#include <string>

// The report goes to out, why there is none to lines. 0 when the holder
// has read the file again; 1 when it did not (its report says "not
// reloaded: ..."), when no program holds the file, the window holds it, or
// the holder does not answer within its time.
int RequestReload(const std::string& fileName, std::ostream& out, std::ostream& lines);
