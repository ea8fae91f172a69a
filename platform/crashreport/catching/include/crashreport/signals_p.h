// The fatal side of the crash reporter, on both systems: the fault handlers
// (signals_linux.cpp: signals on alternate stacks; signals_win.cpp: the
// vectored handler and the unhandled-exception filter), which hand a fatal
// crash to the crash helper and turn a fault inside an event handler into an
// exception; and the watchdog over the handling of an error. The bounds of
// every wait are helper_protocol_p.h's. The systems' own additions are in
// signals_linux_p.h and signals_win_p.h. Internal.
#pragma once

#include <string>

#include "crashreport/helper_protocol_p.h"

namespace crashreport::detail {

struct TSignalConfig {
  std::string HelperPath;    // quorvik-crashhelper; empty: no helper, short report only
  std::string ReportPath;    // bugreport.txt to append to
  std::string FallbackPath;  // where the short report goes when ReportPath fails; may be empty
  std::string Executable;    // the program's path as the user knows it, for the helper's report
  std::string ProgramDir;    // the program's folder as a path the helper can open (for the box)
  int ProgramDirFd = -1;     // Linux: kept open across the helper's exec (ProgramDir may name it)
  std::string BoxPath;       // Linux: quorvik-crashbox, started when the helper cannot be; may be empty
  std::string AppName;       // the program's name in the box and on stderr
  unsigned WatchdogSeconds = 10;
};

// Installs the fault handlers and prepares everything they need (the
// helper's command line, the crash record, the short report's files), so
// that the fatal path allocates nothing. Main thread, before other threads
// start. Returns false when the system refuses a handler (nothing is then
// left half-installed).
bool InstallSignalHandlers(const TSignalConfig& config);

// Gives back what InstallSignalHandlers took over. Idempotent.
void UninstallSignalHandlers();

// The handling of an error that escaped an event handler runs under the
// watchdog, from the fault that became the exception (armed by the fault
// handler) until the box waits for the user: a damaged heap can make the
// unwinding or the report hang (a fault inside malloc leaves its lock
// taken), and nothing else would end that. Should the watchdog fire, the
// process is reported from outside like a fatal crash and dies by the
// fault's signal or code (an abort's for an exception). While armed, the
// handling may allocate, read files and build the report; it must not wait
// for the user. A second fault on the main thread while a fault is on its
// way to the reporter is fatal at once. Safe in a signal handler.
void ArmWatchdog();
void DisarmWatchdog();

// The exception a fault became has reached its catch and ended (EFault's
// destructor): a fault that program code caught itself leaves nothing armed.
// Safe in a signal handler.
void FaultExceptionEnded();

}  // namespace crashreport::detail
