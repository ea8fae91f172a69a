// The system's clipboard, as text. Needs the class library's unit to be
// initialized.
#pragma once

#include <string>

namespace classlib {

// Puts text (UTF-8) on the clipboard in place of what was there. The
// clipboard holds it while the program runs; what happens to it when the
// program ends is the desktop's affair. False when the clipboard could not
// be taken (another program holds it open).
bool SetClipboardText(const std::string& text);
// The clipboard's text, UTF-8; empty when it holds none.
std::string ClipboardText();

// Whether text this program puts on the clipboard is gone when the program
// ends: on X11 and Wayland, where the owner serves the clipboard itself,
// unless a clipboard manager takes it over. False on Windows, where the
// system keeps it, and where the clipboard is private to the process
// (Qt's offscreen platform).
bool ClipboardGoesWithProgram();
// Whether the clipboard holds what this program put there (no other program
// has taken it since). False where the platform cannot say (offscreen).
bool ClipboardOwned();
// Whether a clipboard manager runs: on X11, an owner of the
// CLIPBOARD_MANAGER selection, to which the toolkit hands the clipboard when
// the program ends (the SAVE_TARGETS convention). False elsewhere.
bool ClipboardManagerRuns();
// Puts text on the clipboard and keeps it there for as long as it would
// otherwise go with the program: serves it, handling messages, until
// another program takes the clipboard or maxMs pass. Returns at once where
// the clipboard does not go with the program, or where a clipboard manager
// runs (it takes the text when the program ends). False when the clipboard
// could not be taken. Main thread only.
bool KeepClipboardText(const std::string& text, int maxMs);

}  // namespace classlib
