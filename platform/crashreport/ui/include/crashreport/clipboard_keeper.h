// The report on the clipboard outlives the process that put it there.
//
// On X11 (and Wayland) the clipboard is served by the process that owns it
// and is gone when that process ends: "close application", "restart
// application" and the end of the crash box would take the report with
// them. So before such an end the text goes to a keeper, quorvik-crashbox
// --keep-clipboard, a small process of its own that owns the clipboard
// from then on. Where a clipboard manager runs (the X11 SAVE_TARGETS
// convention: an owner of the CLIPBOARD_MANAGER selection), the keeper hands
// the text to it and ends at once; where none runs it serves the text
// until another program takes the clipboard, or for kKeepClipboardMs.
#pragma once
#include <string>

namespace crashreport {

inline constexpr int kKeepClipboardMs = 15 * 60 * 1000;

// Hands the clipboard's text to a keeper started from boxPath (argv0 its
// name), when this process owns the clipboard and its text would go with
// it. Needs a QGuiApplication; does nothing on platforms whose clipboard
// outlives its owner or is private to the process (offscreen). Returns
// whether a keeper took the text.
bool HandOnClipboard(const std::string& boxPath, const std::string& argv0);

// The keeper's side (quorvik-crashbox --keep-clipboard --fd N): reads the
// text from fd to its end, then keeps it on the clipboard as said above.
// Needs a QGuiApplication. Returns the program's exit status.
int KeepClipboard(int fd);

}  // namespace crashreport
