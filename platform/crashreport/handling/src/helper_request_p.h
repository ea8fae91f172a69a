// The reporter asks the crash helper for the report of an error the program
// survives (and of TraceProcess): only from outside can the other threads be
// paused and read. Internal; Qt-free; main thread, never in a signal handler.
#pragma once

#include <functional>
#include <string>

#include "crashreport/crash_info_p.h"

namespace crashreport::detail {

struct TRequestResult {
  bool Ok = false;
  std::string Report;
  std::string Error;  // why there is no report: "the crash helper ... "
};

// Starts the helper at helperPath on this process and the record (Kind
// kHandledError or kTraceRequest, which must stay where it is until this
// returns), and reads the report it sends back. Waits at most timeoutMs,
// then ends the helper (which lets go of the threads it paused). onSlow,
// when set, is called once when the report takes longer than
// kWaitBoxDelayMs.
TRequestResult RequestReport(const std::string& helperPath, const std::string& executable,
                             const TCrashInfo& record, int timeoutMs, const std::function<void()>& onSlow);

}  // namespace crashreport::detail
