// The fatal-signal handler. Everything it touches is prepared in advance
// (the helper's argv, the crash record); see man 7 signal-safety for what it
// may call. Two ways out:
//
//  - A hardware fault on the main thread inside an event handler (InDispatch)
//    becomes a C++ exception thrown from here. With the program compiled with
//    -fnon-call-exceptions it unwinds through the signal frame into the
//    dispatch point's catch, and the program goes on.
//  - Anything else (another thread, a stack overflow, abort) cannot go on:
//    the first crashing thread claims the crash, fills the record, and starts
//    the crash helper, which reads this process from outside, saves the
//    report and shows the box. A corrupted heap here cannot stop that. Then
//    the process dies by the signal it got.
//
// Every wait here is bounded; helper_protocol_p.h gives the bounds.
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "after_report_hook_p.h"
#include "classlib/dispatch.h"
#include "crashreport/crash_info_p.h"
#include "crashreport/errors.h"
#include "crashreport/fixed_text_p.h"
#include "crashreport/helper_protocol_p.h"
#include "crashreport/launch_p.h"
#include "crashreport/record_report_p.h"
#include "crashreport/report.h"
#include "crashreport/report_file.h"
#include "crashreport/signals_linux_p.h"
#include "crashreport/signals_p.h"
#include "crashreport/throw_site_p.h"
#include "fault_exception_p.h"
#include "short_report_p.h"

extern char** environ;

namespace crashreport::detail {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction oldActions[std::size(kSignals)];
bool installed = false;

TCrashInfo crashInfo;
std::atomic<int> crashingTid{0};
void (*afterReportHook)() = nullptr;
unsigned watchdogSeconds = 10;
struct sigaction oldAlarm;

// The watchdog over the handling of an error in an event handler (see
// ArmWatchdog): a fault is on its way to its catch, or the reporter is
// handling an error.
volatile sig_atomic_t faultInFlight = 0;
volatile sig_atomic_t handlingError = 0;
volatile pid_t helperPid = 0;
// What kept the helper from starting: the child sets it before it ends
// (it shares this memory, see HelperChild); 0 when it started.
volatile int helperStartError = 0;

// The helper's command line, built at install time; only the numbers that
// are known at crash time are written into their buffers then.
std::string helperPath, reportPath, executable, programDir, boxPath, appName;
int programDirFd = -1;
volatile sig_atomic_t boxFd = -1;  // SetStandbyBox
char pidArg[24], infoArg[24], fdArg[24], boxFdArg[24], boxSocketArg[24];
char* helperArgv[18];
int boxArgAt = 0;  // where "--box-fd <n>" goes in helperArgv
char boxFdOption[] = "--box-fd";
// quorvik-crashbox's command line, for a crash whose helper cannot start.
char* boxArgv[6];

constexpr std::size_t kHelperStackSize = 64 * 1024;
char* helperStack = nullptr;  // mapped at install, for HelperChild

// The report this process writes itself when the helper saved none.
TShortReport shortReport;

int Tid() { return static_cast<int>(::syscall(SYS_gettid)); }

// Writes value into out: the numbers of the helper's command line.
void SetNumber(char* out, std::size_t size, unsigned long long value, int base) {
  CopyText(out, size, "");
  AppendNumber(out, size, value, base);
}

// The process ends by the signal it got, so that its parent and the system
// see how it died; _exit covers a signal that somehow does not end it.
[[noreturn]] void Die(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::syscall(SYS_tgkill, ::getpid(), Tid(), sig);
  ::_exit(128 + sig);
}

// A fault touching memory just below the stack pointer is the stack running
// into its guard page; nothing else faults there.
bool IsStackOverflow(int sig, std::uintptr_t address, std::uintptr_t sp) {
  return (sig == SIGSEGV || sig == SIGBUS) && address + 256 * 1024 >= sp && address <= sp + 4096;
}

void FillRecord(int sig, const siginfo_t* si, const ucontext_t* uc, bool overflow) {
  TCrashInfo& info = crashInfo;
  info.Pid = ::getpid();
  info.Tid = Tid();
  info.MainThread = info.Tid == info.Pid;
  info.Signal = sig;
  info.Code = si ? si->si_code : SI_KERNEL;
  info.SenderPid = si && si->si_code <= 0 ? si->si_pid : 0;
  info.StackOverflow = overflow;
  info.FaultAddress = si ? reinterpret_cast<std::uintptr_t>(si->si_addr) : 0;
  // The page fault's error code: bit 1 a write, bit 4 an instruction fetch.
  const auto error = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
  info.Access = (error & 16) ? kAccessExecute : (error & 2) ? kAccessWrite : kAccessRead;
  // DWARF register order of x86-64: rax rdx rcx rbx rsi rdi rbp rsp r8..r15 rip.
  static constexpr int kGregs[kDwarfRegs] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI,
                                             REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                             REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
  for (int i = 0; i < kDwarfRegs; ++i)
    info.Regs[i] = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[kGregs[i]]);
  info.Flags = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_EFL]);
  info.HaveRegs = 1;
  info.Kind = kFatalCrash;
  ::prctl(PR_GET_NAME, info.ThreadName, 0, 0, 0);
}

[[noreturn]] void ThrowFaultException(int sig, const siginfo_t* si, const ucontext_t* uc) {
  // The exception leaves the handler without sigreturn, which would have
  // restored the mask the handler blocked: restore it here, and unblock the
  // fault's signal in case the program's mask had it, or the next fault
  // would kill the process.
  sigset_t set = uc->uc_sigmask;
  ::sigdelset(&set, sig);
  ::pthread_sigmask(SIG_SETMASK, &set, nullptr);
  // Kept for the watchdog: should the way to the reporter hang, this fault
  // is what the report from outside shows.
  FillRecord(sig, si, uc, false);
  faultInFlight = 1;
  ::alarm(watchdogSeconds);
  TFault fault;
  fault.Code = sig;
  fault.Pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  fault.Address = reinterpret_cast<std::uintptr_t>(si->si_addr);
  fault.Kind = sig == SIGFPE
                   ? (si->si_code == FPE_INTOVF ? TFaultKind::IntegerOverflow : TFaultKind::DivideByZero)
               : sig == SIGILL ? (si->si_code == ILL_PRVOPC ? TFaultKind::Privileged : TFaultKind::Illegal)
                               : TFaultKind::Access;
  fault.Access = crashInfo.Access == kAccessWrite     ? TFaultAccess::Write
                 : crashInfo.Access == kAccessExecute ? TFaultAccess::Execute
                                                      : TFaultAccess::Read;
  std::copy(crashInfo.Regs, crashInfo.Regs + kDwarfRegs, fault.Registers.begin());
  fault.Registers[kDwarfRegs] = crashInfo.Flags;
  ThrowFault(fault);
}

int MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// The helper's process until it runs the helper. It shares this process's
// memory (vfork's way, on the stack prepared at install, while the crashed
// thread waits), so that no page tables of a large program are copied while
// it crashes; clone rather than fork(), which would run the C library's
// at-fork handlers, which take the allocator's locks that the crashed thread
// may hold. It gets none of the program's descriptors (they would live on
// with the helper's box) but its end of the socket and the program's folder.
int HelperChild(void* socket) {
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::fcntl(*static_cast<int*>(socket), F_SETFD, 0);
  if (programDirFd >= 0) ::fcntl(programDirFd, F_SETFD, 0);
  if (boxFd >= 0) ::fcntl(boxFd, F_SETFD, 0);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(helperArgv[0], helperArgv, environ);
  helperStartError = errno;
  ::_exit(127);
}

// quorvik-crashbox's process until it runs the box, started as HelperChild
// starts the helper, with its end of the socket.
int BoxChild(void* socket) {
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::fcntl(*static_cast<int*>(socket), F_SETFD, 0);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(boxArgv[0], boxArgv, environ);
  ::_exit(127);
}

// Starts the helper and waits, at most kHelperAnswerMs, until it says whether
// it saved the report. A helper that dies or does not answer in time is
// ended, which lets go of the threads it paused (ptrace); one that answers
// is left to hand the report to the box, which is then the only place a
// report it could not save exists.
THelperResult RunHelper() {
  helperStartError = ENOENT;
  if (helperPath.empty() || !helperStack) return THelperResult::NotStarted;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    helperStartError = errno;
    return THelperResult::NotStarted;
  }
  SetNumber(pidArg, sizeof pidArg, static_cast<unsigned>(::getpid()), 10);
  SetNumber(fdArg, sizeof fdArg, static_cast<unsigned>(sv[1]), 10);
  helperStartError = 0;
  long child = ::clone(HelperChild, helperStack + kHelperStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &sv[1]);
  if (child < 0) helperStartError = errno;
  ::close(sv[1]);
  if (helperStartError != 0) {
    ::close(sv[0]);
    return THelperResult::NotStarted;
  }
  helperPid = static_cast<pid_t>(child);
  // Under Yama's ptrace scope 1 only this lets the helper read us.
  ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
  // send() with MSG_NOSIGNAL: a helper that could not start has closed its
  // end already, and a write() would end this process by SIGPIPE before the
  // short report is saved.
  char c = 'g';
  ssize_t n;
  do n = ::send(sv[0], &c, 1, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  THelperResult result = THelperResult::Failed;
  for (int deadline = MonotonicMs() + kHelperAnswerMs;;) {
    int left = deadline - MonotonicMs();
    if (left <= 0) break;
    pollfd p{sv[0], POLLIN, 0};
    int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    n = ::read(sv[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1 && c == 'd') result = THelperResult::Saved;
    if (n == 1 && c == 'n') result = THelperResult::NotSaved;
    break;
  }
  ::close(sv[0]);
  if (result == THelperResult::Failed) ::kill(static_cast<pid_t>(child), SIGKILL);
  return result;
}

void WriteText(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}
void WriteText(int fd, const char* text) { WriteText(fd, text, std::strlen(text)); }

// The socket to a box for this crash: the standby box, woken, unless a
// helper started may have woken it already (it would be reading that
// helper's message: it is let go, and sees its socket close); else
// quorvik-crashbox started now (where there is a display). -1: none.
int WakeOrStartBox(bool standbyUntouched) {
  if (boxFd >= 0 && standbyUntouched) {
    int fd = boxFd, cwd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool woken = SendCrashStarted(fd, cwd);
    if (cwd >= 0) ::close(cwd);
    if (woken) return fd;
  }
  if (boxFd >= 0) {
    ::close(boxFd);
    boxFd = -1;
  }
  if (boxPath.empty() || !helperStack || !CanShowBox()) return -1;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  SetNumber(boxSocketArg, sizeof boxSocketArg, static_cast<unsigned>(sv[1]), 10);
  long child = ::clone(BoxChild, helperStack + kHelperStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &sv[1]);
  ::close(sv[1]);
  if (child < 0) {
    ::close(sv[0]);
    return -1;
  }
  return sv[0];
}

// The helper could not be started, or did not answer and was ended: say so
// on stderr, and show the box as the helper would have
// (box_message_p.h gives the message's fields), with the short report when
// this process wrote it (outcome). Allocation-free.
void ShowBoxWithoutHelper(THelperResult helper, const TShortReport::TOutcome& outcome) {
  char line[512] = "";
  if (helper == THelperResult::NotStarted) {
    const char* reason = strerrordesc_np(helperStartError);
    Append(line, sizeof line, "The crash helper could not be started: ");
    Append(line, sizeof line, helperPath.c_str());
    Append(line, sizeof line, ": ");
    Append(line, sizeof line, reason ? reason : "unknown error");
  } else {
    Append(line, sizeof line, "The crash helper did not answer in time");
  }
  Append(line, sizeof line, outcome.Own ? ". The report holds only what the crashed process knew." : ".");
  WriteText(2, appName.c_str());
  WriteText(2, ": ");
  WriteText(2, line);
  WriteText(2, "\n");

  int box = WakeOrStartBox(helper == THelperResult::NotStarted);
  if (box < 0) return;
  // Its windows go with this process: the box takes its screenshot first.
  pollfd p{box, POLLIN, 0};
  if (::poll(&p, 1, kScreenshotWaitMs) == 1) {
    char c;
    [[maybe_unused]] ssize_t ignored = ::read(box, &c, 1);
  }
  const char* savedTo = outcome.SavedTo;
  static char note[1024];
  note[0] = '\0';
  Append(note, sizeof note, "The program cannot continue: ");
  Append(note, sizeof note, WhyNoContinue(crashInfo));
  Append(note, sizeof note, ".\n");
  Append(note, sizeof note, line);
  if (!savedTo) {
    Append(note, sizeof note, "\nThe bug report could not be saved.");
  } else if (savedTo != shortReport.ReportPath() || !outcome.Own) {
    Append(note, sizeof note, "\nThe bug report was saved to ");
    Append(note, sizeof note, savedTo);
    Append(note, sizeof note, ".");
  }
  // Note, program, restart path, report, message, report-only-here, the
  // file that holds it, the assistant, then the command line, which /proc
  // gives in the same form (box_message_p.h).
  const char* fields[] = {note,
                          executable.c_str(),
                          executable.c_str(),
                          outcome.Own || !savedTo ? shortReport.Text() : "",
                          "",
                          savedTo ? "" : "1",
                          savedTo && outcome.Own ? savedTo : "",
                          ""};
  for (const char* field : fields) WriteText(box, field, std::strlen(field) + 1);
  int cmdline = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  static char arguments[8192];
  ssize_t n = cmdline >= 0 ? ::read(cmdline, arguments, sizeof arguments) : -1;
  // A command line longer than the buffer ends in a cut argument, which the
  // box drops.
  if (n > 0) WriteText(box, arguments, static_cast<std::size_t>(n));
  if (cmdline >= 0) ::close(cmdline);
  ::close(box);
}

// Signals that would end the process by default, and that another process
// (a session ending, a user) may send while a crash is handled: ignored from
// then on, so that the report is made whole and the process ends by the
// signal of its crash.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE};

// The crash is claimed and the record filled: have it reported, then die.
[[noreturn]] void ReportAndDie(int sig) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int ending : kEndingSignals) ::sigaction(ending, &ignore, nullptr);
  // The watchdog ends whatever below hangs; see OnWatchdog.
  ::alarm(kFatalPathSeconds);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  SetCrashId(crashInfo, static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
                            static_cast<unsigned long long>(now.tv_nsec));
  shortReport.Mark();
  THelperResult helper = RunHelper();
  const TShortReport::TOutcome outcome = shortReport.SaveUnlessHelperDid(helper, crashInfo, nullptr);
  // A helper that answered shows the box; for one that did not, this
  // process does.
  if (helper == THelperResult::NotStarted || helper == THelperResult::Failed)
    ShowBoxWithoutHelper(helper, outcome);
  if (afterReportHook) afterReportHook();
  Die(sig);
}

void OnFatalSignal(int sig, siginfo_t* si, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  int tid = Tid();
  // A signal sent from outside while a crash is handled (a second kill, say)
  // must not end the handling: the crash in hand is reported, and the
  // process then ends by its signal all the same.
  if (si->si_code <= 0 && si->si_pid != ::getpid() && crashingTid.load() != 0) return;
  auto sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  bool overflow = IsStackOverflow(sig, reinterpret_cast<std::uintptr_t>(si->si_addr), sp);
  bool fromHardware = si->si_code > 0 && sig != SIGABRT;  // not kill(), not abort()
  // A fault while another is on its way to the reporter (in the unwinding,
  // say) is not turned into an exception again: it is fatal.
  if (fromHardware && !overflow && tid == ::getpid() && classlib::InDispatch() && crashingTid.load() == 0 &&
      !faultInFlight)
    ThrowFaultException(sig, si, uc);

  int expected = 0;
  if (!crashingTid.compare_exchange_strong(expected, tid)) {
    if (expected == tid) Die(sig);  // a fault while this thread handles one: end at once
    // Another thread is reporting; it ends the process when done, and its
    // watchdog ends it if it hangs.
    for (;;) ::pause();
  }
  crashInfo.Watchdog = 0;
  FillRecord(sig, si, uc, overflow);
  ReportAndDie(sig);
}

// SIGALRM: the watchdog.
void OnWatchdog(int, siginfo_t*, void* context) {
  int signal = crashInfo.Signal > 0 ? crashInfo.Signal : SIGABRT;
  if (crashingTid.load() != 0) {
    // The fatal path itself hangs: end the helper, which lets go of the
    // threads it paused, and die now.
    if (helperPid > 0) ::kill(helperPid, SIGKILL);
    Die(signal);
  }
  if (!faultInFlight && !handlingError) return;  // a stale alarm
  int expected = 0;
  if (!crashingTid.compare_exchange_strong(expected, Tid())) return;
  // A fault on its way to the reporter keeps its record (ThrowFault);
  // otherwise the reporter hangs over an exception: report where this
  // signal found us, and end by SIGABRT.
  if (!faultInFlight) {
    signal = SIGABRT;
    FillRecord(SIGABRT, nullptr, static_cast<const ucontext_t*>(context), false);
  }
  crashInfo.Watchdog = 1;
  ReportAndDie(signal);
}

}  // namespace

void ArmWatchdog() {
  handlingError = 1;
  ::alarm(watchdogSeconds);
}

void DisarmWatchdog() {
  handlingError = 0;
  faultInFlight = 0;
  if (crashingTid.load() == 0) ::alarm(0);
}

void FaultExceptionEnded() {
  if (!faultInFlight) return;
  faultInFlight = 0;
  if (!handlingError && crashingTid.load() == 0) ::alarm(0);
}

TCrashInfo& CrashInfo() { return crashInfo; }

void SetAfterReportHookForTesting(void (*hook)()) { afterReportHook = hook; }

void SetStandbyBox(int fd) {
  // One pointer store makes the option part of the command line, after its
  // value is in place; a fatal signal in between sees the old one whole.
  helperArgv[boxArgAt] = nullptr;
  boxFd = fd;
  if (fd < 0) return;
  SetNumber(boxFdArg, sizeof boxFdArg, static_cast<unsigned>(fd), 10);
  helperArgv[boxArgAt + 1] = boxFdArg;
  helperArgv[boxArgAt] = boxFdOption;
}

bool InstallSignalHandlers(const TSignalConfig& config) {
  if (installed) return true;
  std::memcpy(crashInfo.Magic, kCrashInfoMagic, sizeof crashInfo.Magic);
  helperPath = config.HelperPath;
  reportPath = config.ReportPath;
  shortReport.Prepare(config.ReportPath, config.FallbackPath, config.Executable);
  executable = config.Executable;
  programDir = config.ProgramDir;
  programDirFd = config.ProgramDirFd;
  boxPath = config.BoxPath;
  appName = config.AppName;
  boxFd = -1;
  watchdogSeconds = config.WatchdogSeconds;
  SetNumber(infoArg, sizeof infoArg, reinterpret_cast<std::uintptr_t>(&crashInfo), 16);
  int n = 0;
  static char kPid[] = "--pid", kInfo[] = "--info", kFd[] = "--fd", kFile[] = "--file", kExe[] = "--exe",
              kDir[] = "--dir";
  helperArgv[n++] = helperPath.data();
  helperArgv[n++] = kPid;
  helperArgv[n++] = pidArg;
  helperArgv[n++] = kInfo;
  helperArgv[n++] = infoArg;
  helperArgv[n++] = kFd;
  helperArgv[n++] = fdArg;
  helperArgv[n++] = kFile;
  helperArgv[n++] = reportPath.data();
  helperArgv[n++] = kExe;
  helperArgv[n++] = executable.data();
  helperArgv[n++] = kDir;
  helperArgv[n++] = programDir.data();
  boxArgAt = n;
  helperArgv[n] = helperArgv[n + 1] = helperArgv[n + 2] = nullptr;
  static char kBoxFd[] = "--fd", kApp[] = "--app";
  boxArgv[0] = boxPath.data();
  boxArgv[1] = kBoxFd;
  boxArgv[2] = boxSocketArg;
  boxArgv[3] = kApp;
  boxArgv[4] = appName.data();
  boxArgv[5] = nullptr;

  if (!helperStack) {
    void* stack = ::mmap(nullptr, kHelperStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack != MAP_FAILED) helperStack = static_cast<char*>(stack);
  }
  WarmUpThrowCapture();
  EnsureAltStack();
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // The handling thread takes no further signal until it has claimed the
  // crash and ignores those sent from outside: one sent a moment after the
  // first would otherwise interrupt the handler before it claims the crash
  // and be reported in its place. A fault of the handler itself, blocked,
  // ends the process by that fault's signal at once (the kernel's way with a
  // blocked fault), as it would end it anyway. The watchdog's alarm is not
  // held off.
  ::sigemptyset(&action.sa_mask);
  for (int fatal : kSignals) ::sigaddset(&action.sa_mask, fatal);
  for (int ending : kEndingSignals) ::sigaddset(&action.sa_mask, ending);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], &action, &oldActions[i]) != 0) {
      while (i-- > 0) ::sigaction(kSignals[i], &oldActions[i], nullptr);
      return false;
    }
  }
  struct sigaction watchdog = action;
  watchdog.sa_flags = SA_SIGINFO | SA_ONSTACK;
  watchdog.sa_sigaction = OnWatchdog;
  ::sigaction(SIGALRM, &watchdog, &oldAlarm);
  installed = true;
  return true;
}

void UninstallSignalHandlers() {
  if (!installed) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &oldActions[i], nullptr);
  ::alarm(0);
  ::sigaction(SIGALRM, &oldAlarm, nullptr);
  installed = false;
}

}  // namespace crashreport::detail

crashreport::EFault::~EFault() { crashreport::detail::FaultExceptionEnded(); }
