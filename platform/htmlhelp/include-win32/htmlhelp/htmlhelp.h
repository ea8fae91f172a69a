// The HTML help viewer's entry point, as the program's help router calls it:
// on Windows the system's HtmlHelpA from hhctrl.ocx, with the system's
// declarations of the viewer commands (HH_HELP_CONTEXT ...).
#pragma once

#include "classlib/windows.h"
// After <windows.h>, which it needs.
#include <htmlhelp.h>
