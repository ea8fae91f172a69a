// The crash reporter as a module of the program. It is the first module to
// start and the last to go: Initialize checks the executable against its
// build seal (first, whatever the settings say), reads the settings record,
// and takes over the application's exception handling, std::terminate and
// the fatal errors: on Linux the fatal signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, with alternate signal stacks on every thread); on Windows
// the unhandled-exception filter, a vectored handler (faults in event
// handlers, stack overflows), abort and the C runtime's invalid-parameter
// and pure-call handlers. Finalize gives them back.
//
// PauseThreads: after a fatal error the crash helper stops every other
// thread of the crashed process (ptrace; SuspendThread on Windows) before it
// reads the process, until the process has ended. An error the program can
// continue from (in an event handler on the main thread) pauses the other
// threads only while the helper reads them, unless the error's rule says
// NoSuspend.
//
// Program code that can fault inside event handlers should be compiled with
// -fnon-call-exceptions (linking Quorvik::crashreport adds it), so that a
// fault on the main thread unwinds into the dispatch point like an exception.
#pragma once

#include <string>

namespace classlib {
struct TUnit;
}

namespace crashreport {

class TPresenter;

// The module, named "crashreport", for the program's list of modules.
const classlib::TUnit& Unit();

// What Initialize uses; tests and helper programs pass their own.
struct TOptions {
  std::string AppName;              // default: the executable's file name
  std::string ReportPath;           // default: bugreport.txt beside the executable, else the state folder
  std::string HelperPath;           // default: quorvik-crashhelper beside the executable
  TPresenter* Presenter = nullptr;  // default: the boxes, forms of the class library
  bool CheckSeal = true;            // check the executable against its build seal
  unsigned WatchdogSeconds = 10;     // bound on handling an error in an event handler (signals_p.h: ArmWatchdog)
};

// Installs the crash reporter with options. With CheckSeal, a sealed
// executable that fails its seal, that cannot be read back to be checked,
// or whose settings record does not parse (the build checked it, so that is
// damage) is refused: a line on stderr, a message box where a display
// allows one, and the process ends with status 1. Otherwise returns false,
// after writing the reason to stderr, when the settings cannot be read or
// reporting is disabled by them (nothing is then taken over). The program is
// found through /proc/self/exe (on Windows GetModuleFileNameW), whatever its
// path's length; its name and
// path are taken at this point and name it in boxes, reports and restarts
// even after its file was replaced. Main thread, before the program starts
// other threads.
bool Install(const TOptions& options = {});

// Gives back everything Install took over. Idempotent.
void Uninstall();

// The bug report file in use ("" before Install).
std::string ReportPath();

}  // namespace crashreport

// Appends a report of the running process (no error: header and the calling
// thread's stack and the other threads') to the bug report file. Exported
// by the executable (its dynamic symbol table; on Windows its export
// table). Returns 0 on success, -1 when the crash reporter is
// not installed or the file cannot be written. Not async-signal-safe.
extern "C" int TraceProcess();
