// The toolkit's widget type behind every control, for this platform: a
// Win32 window, so that TWidget* is an HWND. Program code only ever passes
// the pointer around; <windows.h> stays out of the public headers.
#pragma once

struct HWND__;

namespace classlib {
using TWidget = HWND__;
}  // namespace classlib
