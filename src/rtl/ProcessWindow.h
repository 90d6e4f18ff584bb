#pragma once
// Another program's window brought before the user: a second start of the
// program hands the user over to the first one. Main thread only.

namespace rtl {

// Brings the main window of the process to the front, restored when it was
// minimised (and with it the dialog that it shows, if any); nothing where
// the system gives one program no such power over another's windows, or
// when the process shows no window.
void BringProcessWindowToFront(unsigned long pid);

} // namespace rtl
