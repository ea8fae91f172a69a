// The fatal-signal side of the crash reporter (signals_linux.cpp) and the
// per-thread alternate stacks (altstack_linux.cpp). Internal.
//
// Every wait on the crash path has a bound:
//  - the crashed process waits at most kHelperAnswerMs for the crash helper
//    to say whether it saved the report; one that does not answer in time is
//    ended (which lets go of the threads it paused), and the process looks
//    whether the report was saved anyway; one that answers that it could not
//    save goes on to hand the report to the box. Where the report was not
//    saved, the process writes its own short report; where the helper could
//    not be started at all, it also hands that report to a box itself (the
//    standby box, or one it starts), waiting at most kScreenshotWaitMs for
//    the box's screenshot. Then it dies by its signal;
//  - the short report waits at most kReportLockMs for the report file's lock,
//    then tries the fallback file, then gives up;
//  - a fatal path that hangs all the same ends after kFatalPathSeconds, by
//    the signal the process got;
//  - the watchdog (TSignalConfig::WatchdogSeconds) turns a hang in the
//    handling of an error inside an event handler (see ArmWatchdog) into a
//    fatal report.
#pragma once

#include <string>

namespace crashreport::detail {

inline constexpr int kHelperAnswerMs = 5000;
inline constexpr int kReportLockMs = 1000;
inline constexpr unsigned kFatalPathSeconds = (kHelperAnswerMs + 2 * kReportLockMs) / 1000 + 2;

struct TSignalConfig {
  std::string HelperPath;    // quorvik-crashhelper; empty: no helper, short report only
  std::string ReportPath;    // bugreport.txt to append to
  std::string FallbackPath;  // where the short report goes when ReportPath fails; may be empty
  std::string Executable;    // the program's path as the user knows it, for the helper's report
  std::string ProgramDir;    // the program's folder as a path the helper can open (for the box)
  int ProgramDirFd = -1;     // kept open across the helper's exec (ProgramDir may name it)
  std::string BoxPath;       // quorvik-crashbox, started when the helper cannot be; may be empty
  std::string AppName;       // the program's name in the box and on stderr
  unsigned WatchdogSeconds = 10;
};

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and the
// watchdog's SIGALRM on the alternate stack, prepares everything the handler
// needs (helper argv, record), and gives the calling thread and every thread
// made later an alternate stack. Main thread, before other threads start.
// Returns false when sigaction fails (nothing is left half-installed).
bool InstallSignalHandlers(const TSignalConfig& config);

// The standby crash box's socket (StartCrashBox), handed to the helper of a
// fatal crash from now on; -1: none. Safe against a fatal signal arriving
// meanwhile (the helper then gets the socket or not, and starts a box itself
// when it has none). Main thread, after InstallSignalHandlers.
void SetStandbyBox(int fd);

// Restores the dispositions that were in force before. Idempotent.
void UninstallSignalHandlers();

// The handling of an error that escaped an event handler runs under the
// watchdog, from the fault that became the exception (armed by the fault
// handler) until the box waits for the user: a damaged heap can make the
// unwinding or the report hang (a fault inside malloc leaves its lock
// taken), and nothing else would end that. Should the watchdog fire, the
// process is reported from outside like a fatal signal and dies by the
// fault's signal (SIGABRT for an exception). While armed, the handling may
// allocate, read files and build the report; it must not wait for the user.
// A second fault on the main thread while a fault is on its way to the
// reporter is fatal at once. Async-signal-safe.
void ArmWatchdog();
void DisarmWatchdog();

// The exception a fault became has reached its catch and ended (EFault's
// destructor): a fault that program code caught itself leaves nothing armed.
// Async-signal-safe.
void FaultExceptionEnded();

#ifdef _WIN32
// Shows the box of a fatal error when the crash helper could not be started:
// report is the short report made in process, savedTo where it was saved
// (nullptr: nowhere). Runs on the failing thread (or, after a stack
// overflow, on a thread of its own) and ends when the user closes the box.
struct TCrashInfo;
using TFatalBox = void (*)(const TCrashInfo& info, const char* report, const char* savedTo);
void SetFatalBox(TFatalBox box);
#endif

// Gives the calling thread an alternate signal stack, once. Async-signal-safe
// in the sense that it only uses mmap and sigaltstack.
void EnsureAltStack();

}  // namespace crashreport::detail
