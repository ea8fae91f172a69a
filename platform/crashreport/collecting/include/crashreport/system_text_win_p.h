// Facts about Windows and its processes that several parts of a report
// state (the header's user and system, the processes and hardware
// sections). Internal; Windows only; nothing here waits on another party.
#pragma once

#include <windows.h>

#include <string>

namespace crashreport::detail {

// The system's text for error code error, without its final full stop and
// line break ("Access denied"); "error <n>" when it has none.
std::string SystemMessage(DWORD error);

// The name of the user that process runs as (a handle with
// PROCESS_QUERY_LIMITED_INFORMATION), "" when its token cannot be read.
std::string ProcessUser(HANDLE process);

// The full path of the program process runs, "" when it cannot be read.
std::string ProcessPath(HANDLE process);

// The system's own version, as the kernel states it (not the version a
// program's manifest makes GetVersionEx report), with the edition's name
// and the machine: "Windows 10.0.19045 (Windows 10 Pro, x86_64)".
std::string WindowsVersion();

// Wine's version when the process runs under Wine ("9.0"), else "".
std::string WineVersion();

// Function name of module (a file name such as L"kernel32.dll"), looked up
// at run time for what older systems lack; null when the module is not
// loaded (and load is false) or has no such function. A module loaded here
// stays loaded.
template <class F>
F SystemFunction(const wchar_t* module, const char* name, bool load = false) {
  HMODULE handle = load ? LoadLibraryW(module) : GetModuleHandleW(module);
  // Through void(*)(), the cast that does not claim the types agree.
  return handle ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name))) : nullptr;
}

}  // namespace crashreport::detail
