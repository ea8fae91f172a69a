// Starting quorvik-crashhelper.exe on Windows (launch_win.cpp) with the
// write end of a pipe as its only inherited handle, for the fatal path
// (signals_win.cpp) and for the reports the reporter asks for
// (helper_request_win.cpp). Internal.
#pragma once

#include <windows.h>

#include <cstddef>

namespace crashreport::detail {

struct THelperProcess {
  HANDLE Process = nullptr;
  HANDLE ReadEnd = nullptr;  // the pipe's end this process reads
};

// Starts helper with the command line before + <the pipe's write end as a
// decimal number> + after, composed in command (capacity characters).
// Allocation-free. False when the pipe or the process cannot be made.
bool StartHelperWithPipe(const wchar_t* helper, const wchar_t* before, const wchar_t* after, wchar_t* command,
                         std::size_t capacity, THelperProcess* started);

// Waits at most timeoutMs for the pipe to hold data or to be closed (the
// helper ended); true when there is something to read or the pipe closed.
// Allocation-free.
bool WaitReadable(HANDLE readEnd, int timeoutMs);

}  // namespace crashreport::detail
