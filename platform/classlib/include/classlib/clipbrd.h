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

}  // namespace classlib
