// <windows.h> and the common controls for code that also uses the class
// library, and the conversion of the class library's texts for the system's
// calls. The system's headers define as macros some names that the class
// library declares in its own namespace (FindResource, MessageBox, the help
// command numbers HELP_CONTEXT ...); they are undefined here, so that the class
// library's names stand, whichever header comes first. The values of the
// help commands are the same.
#pragma once

#include <windows.h>

#include <string>
// After <windows.h>, which they need.
#include <commctrl.h>

#undef FindResource
#undef MessageBox
#undef HELP_CONTEXT
#undef HELP_QUIT
#undef HELP_CONTENTS
#undef HELP_HELPONHELP
#undef HELP_CONTEXTPOPUP
#undef HELP_FINDER
#undef HELP_SETPOPUP_POS
#undef HELP_KEY
#undef HELP_COMMAND
#undef HELP_PARTIALKEY

namespace classlib {

// UTF-8, the class library's texts, to and from the system's UTF-16.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace classlib
