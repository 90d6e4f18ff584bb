#include "rtl/ProcessWindow.h"

namespace rtl {

// Nothing on Linux: under Wayland no program may raise another's window
// unless the compositor hands the other one an activation token, which
// would have to travel to the holder; under X11 the window manager is asked
// through the holder's own X connection (_NET_ACTIVE_WINDOW), and finding
// that window by its _NET_WM_PID from here would be a guess about the toolkit
// and the desktop, which many window managers answer by a mere
// "demands attention" mark. The message box says where the program runs.
void BringProcessWindowToFront(unsigned long) {}

} // namespace rtl
