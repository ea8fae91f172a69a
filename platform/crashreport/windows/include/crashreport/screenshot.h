// The screenshot a bug report may carry: the screens grabbed as they are. Needs a QGuiApplication for
// grabbing; main thread only. Not for signal handlers.
#pragma once

#include <QImage>

namespace crashreport {

// The whole virtual desktop now, in the screens' own pixels: one screen as
// grabWindow(0) gives it; several placed at their positions in the virtual
// geometry, scaled by the highest pixel ratio among them. Areas no screen
// covers are black. An empty image when there is no application or no
// screen, or when no screen could be grabbed.
QImage GrabScreen();

// The whole X screen (the root window of the default screen of DISPLAY,
// every monitor on it) in its own pixels, read with a connection of its
// own: faster in a fresh process than the toolkit's grab, which matters to
// the crash box, which takes it while a user waits. Null when there is no
// X display, or its pixels are not 24-bit true colour in 32 bits (then
// GrabScreen).
QImage GrabRootWindow();

}  // namespace crashreport
