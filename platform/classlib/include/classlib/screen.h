// The screen's picture, as a TBitmap: what a bug report shows of the
// desktop. Toolkit-free.
#pragma once

#include "classlib/graphics.h"

namespace classlib {

// The whole virtual desktop as it is now, in device pixels: every monitor
// at its place in the virtual geometry, areas no monitor covers black, every
// pixel opaque. On X11 the root window is read straight from the display
// (fast in a fresh process, where the crash box takes it while a user
// waits); elsewhere each screen as the toolkit or the system gives it.
// Empty when there is no screen or none could be read. Needs the class
// library's unit to be up (on Qt, any QGuiApplication); main thread only.
// Not for signal handlers.
TBitmap GrabScreen();

}  // namespace classlib
