// What the reporter (reporter.cpp) asks of the system it runs on:
// reporter_linux.cpp, reporter_win.cpp. Internal.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crashreport/crash_info_p.h"

namespace crashreport::detail {

// When the making of a report started ("collected in"), on a monotonic
// clock (on Windows GetTickCount64's).
using TClock = timespec;
TClock StartClock();

// The record's process, thread id, main-thread flag and thread name: the
// calling thread's.
void NoteCallingThread(TCrashInfo& record);

// The return addresses of the caller's caller and its callers, innermost
// first.
[[gnu::noinline]] std::vector<std::uint64_t> CallerStack();

// The report of record this process makes of itself, without pausing its
// other threads; note goes into the header's note line.
std::string ReportInProcess(const TCrashInfo& record, const std::string& executable, const TClock& started,
                            const std::string& note);

}  // namespace crashreport::detail
