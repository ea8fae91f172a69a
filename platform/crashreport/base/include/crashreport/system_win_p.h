// Small Windows helpers that several parts of the crash reporter share: a
// path as the system's wide calls take it, and the system's text for an
// error. Internal; Windows only.
#pragma once

#include <string>

#include "classlib/windows.h"

namespace crashreport::detail {

// path (UTF-8, '/' or '\' between names) as the system's wide calls take
// it: UTF-16; a full path that passes the system's usual limit (MAX_PATH,
// less room for a file name in a folder), made whole with
// GetFullPathNameW and put in the extended form ("\\?\C:\...",
// "\\?\UNC\server\share\..."), which the system takes up to 32767
// characters long. A relative path is left as it is.
std::wstring SystemPath(const std::string& path);

// A path that the system gave (GetModuleFileNameW may give the extended
// form) as the crash reporter keeps paths: UTF-8, without "\\?\".
std::string PathFromSystem(const std::wstring& path);

// Makes every folder of the full path dir that is missing (a drive's root
// and a share are there or not: they are not made). False, with
// GetLastError's reason, when dir is no folder afterwards.
bool MakeFolders(const std::string& dir);

// The system's text for error code err (GetLastError), without the final
// period and line end; "error <n>" when it has none.
std::string SystemMessage(unsigned long err);

}  // namespace crashreport::detail
