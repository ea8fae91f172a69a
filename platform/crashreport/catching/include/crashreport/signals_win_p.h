// What the fatal side adds on Windows (signals_win.cpp): the box of a fatal
// error whose crash helper could not be started. Internal.
#pragma once

namespace crashreport::detail {

struct TCrashInfo;

// Shows the box of a fatal error when the crash helper could not be started
// or did not answer (helperFailed says which, as the short report does):
// report is the short report made in process ("" when the helper's report
// was saved), savedTo the file that holds the crash's report (nullptr:
// none). Runs on the failing thread (or, after a stack
// overflow or a hang, on a thread of its own) and ends when the user closes
// the box; the fatal path's bound does not run meanwhile. nullptr: none.
using TFatalBox = void (*)(const TCrashInfo& info, const char* helperFailed, const char* report,
                          const char* savedTo);
void SetFatalBox(TFatalBox box);

}  // namespace crashreport::detail
