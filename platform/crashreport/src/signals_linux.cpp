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
// Every wait here is bounded; signals_p.h gives the bounds.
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

#include "classlib/dispatch.h"
#include "crash_info_p.h"
#include "crashreport/errors.h"
#include "crashreport/report.h"
#include "crashreport/report_file.h"
#include "signals_p.h"
#include "throw_site_p.h"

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

// The helper's command line, built at install time; only the numbers that
// are known at crash time are written into their buffers then.
std::string helperPath, reportPath, fallbackPath, executable, programDir;
int programDirFd = -1;
volatile sig_atomic_t boxFd = -1;  // SetStandbyBox
char pidArg[24], infoArg[24], fdArg[24], boxFdArg[24];
char* helperArgv[18];
int boxArgAt = 0;  // where "--box-fd <n>" goes in helperArgv
char boxFdOption[] = "--box-fd";

constexpr std::size_t kHelperStackSize = 64 * 1024;
char* helperStack = nullptr;  // mapped at install, for HelperChild

// Short report when the helper cannot run: fixed buffer.
char minimal[1536];

int Tid() { return static_cast<int>(::syscall(SYS_gettid)); }

void FormatUnsigned(char* out, std::size_t size, unsigned long long value, int base) {
  char digits[32];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value && n < 32);
  std::size_t at = 0;
  if (base == 16 && size > 2) {
    out[at++] = '0';
    out[at++] = 'x';
  }
  while (n > 0 && at + 1 < size) out[at++] = digits[--n];
  out[at] = '\0';
}

void Append(char* buffer, std::size_t size, const char* text) {
  std::size_t used = std::strlen(buffer);
  while (*text && used + 1 < size) buffer[used++] = *text++;
  buffer[used] = '\0';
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
  info.StackOverflow = overflow;
  info.FaultAddress = si ? reinterpret_cast<std::uintptr_t>(si->si_addr) : 0;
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

[[noreturn]] void ThrowFault(int sig, const siginfo_t* si, const ucontext_t* uc) {
  // SA_NODEFER keeps the signal unblocked; unblock anyway in case the
  // program's mask had it, or the next fault would kill the process.
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // Kept for the watchdog: should the way to the reporter hang, this fault
  // is what the report from outside shows.
  FillRecord(sig, si, uc, false);
  faultInFlight = 1;
  ::alarm(watchdogSeconds);
  auto pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  auto address = reinterpret_cast<std::uintptr_t>(si->si_addr);
  NoteFaultPc(pc);
  TFaultRegisters registers;
  std::copy(crashInfo.Regs, crashInfo.Regs + kDwarfRegs, registers.begin());
  registers[kDwarfRegs] = crashInfo.Flags;
  char message[160];
  if (sig == SIGFPE) {
    std::snprintf(message, sizeof message, "Integer %s at address %#zx.",
                  si->si_code == FPE_INTOVF ? "overflow" : "division by zero", pc);
    throw EDivByZero(message, sig, address, pc, registers);
  }
  if (sig == SIGILL) {
    std::snprintf(message, sizeof message, "Illegal instruction at address %#zx.", pc);
    throw EIllegalInstruction(message, sig, address, pc, registers);
  }
  bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;  // page-fault error code: bit 1 = write
  std::snprintf(message, sizeof message, "Access violation at address %#zx. %s of address %#zx.", pc,
                write ? "Write" : "Read", address);
  throw EAccessViolation(message, sig, address, pc, registers);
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
  ::_exit(127);
}

// Starts the helper and waits, at most kHelperAnswerMs, until it says that it
// saved the report ('d'). Returns false when it could not run, said it could
// not save ('n'), died, or did not answer in time; the helper is then ended,
// which lets go of the threads it paused (ptrace).
bool RunHelper() {
  if (helperPath.empty() || !helperStack) return false;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  FormatUnsigned(pidArg, sizeof pidArg, static_cast<unsigned>(::getpid()), 10);
  FormatUnsigned(fdArg, sizeof fdArg, static_cast<unsigned>(sv[1]), 10);
  long child = ::clone(HelperChild, helperStack + kHelperStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &sv[1]);
  ::close(sv[1]);
  if (child < 0) {
    ::close(sv[0]);
    return false;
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
  bool saved = false;
  for (int deadline = MonotonicMs() + kHelperAnswerMs;;) {
    int left = deadline - MonotonicMs();
    if (left <= 0) break;
    pollfd p{sv[0], POLLIN, 0};
    int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    n = ::read(sv[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    saved = n == 1 && c == 'd';
    break;
  }
  ::close(sv[0]);
  if (!saved) ::kill(static_cast<pid_t>(child), SIGKILL);
  return saved;
}

// Finds a text in a stream of bytes, one byte at a time (Knuth-Morris-Pratt:
// a report file may hold runs of '=' like those the markers begin with).
// No allocation.
struct TMatcher {
  static constexpr int kMax = 128;
  const char* Needle = "";
  int Length = 0, Matched = 0;
  int Fail[kMax] = {};
  void Init(const char* needle) {
    Needle = needle;
    Length = static_cast<int>(std::strlen(needle));
    if (Length > kMax) Length = kMax;
    Matched = 0;
    for (int i = 1, k = 0; i < Length; ++i) {
      while (k > 0 && Needle[i] != Needle[k]) k = Fail[k - 1];
      if (Needle[i] == Needle[k]) ++k;
      Fail[i] = k;
    }
  }
  // True when c completes the text.
  bool Feed(char c) {
    while (Matched > 0 && c != Needle[Matched]) Matched = Fail[Matched - 1];
    if (c == Needle[Matched]) ++Matched;
    if (Matched < Length) return false;
    Matched = Fail[Length - 1];
    return true;
  }
};

// Whether the report file at path holds a whole report of this crash: its
// crash id line, then the end of its entry before any next entry begins.
// Reads in fixed pieces; no allocation.
bool HoldsReportOfThisCrash(const char* path) {
  if (!*path) return false;
  int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  static char idLine[96];
  idLine[0] = '\0';
  Append(idLine, sizeof idLine, kCrashIdLabel.data());
  Append(idLine, sizeof idLine, crashInfo.CrashId);
  Append(idLine, sizeof idLine, "\n");
  static TMatcher id, end, begin;
  id.Init(idLine);
  end.Init(kReportEndMarker.data());
  begin.Init(kReportBeginMarker.data());
  bool found = false, whole = false, decided = false;
  static char buffer[4096];
  for (ssize_t n; !decided && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t i = 0; i < n && !decided; ++i) {
      if (!found) {
        found = id.Feed(buffer[i]);
      } else if (end.Feed(buffer[i])) {
        whole = decided = true;
      } else if (begin.Feed(buffer[i])) {
        decided = true;  // cut: the next entry begins before this one ended
      }
    }
  }
  ::close(fd);
  return whole;
}

// Makes the fallback file's folder, as the report file's code would (mode
// 0700 for every folder made), and checks that it is this user's own: a
// folder, not a symlink, owned by the effective user, writable by nobody
// else. No allocation.
bool MakeFallbackFolder() {
  static char folder[PATH_MAX];
  std::size_t slash = fallbackPath.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash >= sizeof folder) return false;
  std::memcpy(folder, fallbackPath.data(), slash);
  folder[slash] = '\0';
  for (std::size_t i = 1; i < slash; ++i) {
    if (folder[i] != '/') continue;
    folder[i] = '\0';
    ::mkdir(folder, 0700);
    folder[i] = '/';
  }
  ::mkdir(folder, 0700);
  struct stat st {};
  return ::lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The helper could not save the report: append what we know without any
// allocation, to the report file or else the fallback file.
void WriteMinimalReport() {
  char number[24];
  char text[1024] = "";
  Append(text, sizeof text,
         "The crash helper could not save a report; this report holds what the crashed process knew.\n");
  Append(text, sizeof text, "process id         : ");
  FormatUnsigned(number, sizeof number, static_cast<unsigned>(crashInfo.Pid), 10);
  Append(text, sizeof text, number);
  Append(text, sizeof text, "\n");
  Append(text, sizeof text, kCrashIdLabel.data());
  Append(text, sizeof text, crashInfo.CrashId);
  Append(text, sizeof text, "\nexecutable         : ");
  Append(text, sizeof text, executable.c_str());
  Append(text, sizeof text, "\nsignal             : ");
  Append(text, sizeof text, sigabbrev_np(crashInfo.Signal) ? sigabbrev_np(crashInfo.Signal) : "?");
  Append(text, sizeof text, "\nexception address  : ");
  FormatUnsigned(number, sizeof number, crashInfo.Regs[16], 16);
  Append(text, sizeof text, number);
  if (crashInfo.HaveException) {
    Append(text, sizeof text, "\nexception class    : ");
    Append(text, sizeof text, crashInfo.ErrorClass);
    Append(text, sizeof text, "\nexception message  : ");
    Append(text, sizeof text, crashInfo.Message);
  }
  if (crashInfo.Watchdog)
    Append(text, sizeof text,
           "\nnote               : the program hung while handling an error in an event handler");
  Append(text, sizeof text, "\n");
  std::size_t length = std::strlen(text);
  FormatUnsigned(number, sizeof number, length, 10);
  minimal[0] = '\0';
  Append(minimal, sizeof minimal, kReportBeginMarker.data());
  Append(minimal, sizeof minimal, number);
  Append(minimal, sizeof minimal, " bytes ========\n");
  Append(minimal, sizeof minimal, text);
  Append(minimal, sizeof minimal, kReportEndMarker.data());
  int fd = OpenReportForAppend(reportPath.c_str(), kReportLockMs);
  if (fd < 0 && !fallbackPath.empty() && MakeFallbackFolder())
    fd = OpenReportForAppend(fallbackPath.c_str(), kReportLockMs);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t ignored = ::write(fd, minimal, std::strlen(minimal));
  ::fsync(fd);
  ::close(fd);
}

// The crash is claimed and the record filled: have it reported, then die.
[[noreturn]] void ReportAndDie(int sig) {
  // The watchdog ends whatever below hangs; see OnWatchdog.
  ::alarm(kFatalPathSeconds);
  char number[24];
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  crashInfo.CrashId[0] = '\0';
  FormatUnsigned(number, sizeof number, static_cast<unsigned>(crashInfo.Pid), 10);
  CopyText(crashInfo.CrashId, sizeof crashInfo.CrashId, number);
  Append(crashInfo.CrashId, sizeof crashInfo.CrashId, "-");
  FormatUnsigned(number, sizeof number,
                 static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
                     static_cast<unsigned long long>(now.tv_nsec),
                 10);
  Append(crashInfo.CrashId, sizeof crashInfo.CrashId, number);

  // Exactly one report: when the helper did not confirm, it may still have
  // saved the report before it stalled or died.
  if (!RunHelper() && !HoldsReportOfThisCrash(reportPath.c_str()) &&
      !HoldsReportOfThisCrash(fallbackPath.c_str()))
    WriteMinimalReport();
  if (afterReportHook) afterReportHook();
  Die(sig);
}

void OnFatalSignal(int sig, siginfo_t* si, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  int tid = Tid();
  auto sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  bool overflow = IsStackOverflow(sig, reinterpret_cast<std::uintptr_t>(si->si_addr), sp);
  bool fromHardware = si->si_code > 0 && sig != SIGABRT;  // not kill(), not abort()
  // A fault while another is on its way to the reporter (in the unwinding,
  // say) is not turned into an exception again: it is fatal.
  if (fromHardware && !overflow && tid == ::getpid() && classlib::InDispatch() && crashingTid.load() == 0 &&
      !faultInFlight)
    ThrowFault(sig, si, uc);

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

void CopyText(char* to, std::size_t size, const char* text) {
  if (size == 0) return;
  to[0] = '\0';
  Append(to, size, text ? text : "");
}

void SetAfterReportHookForTesting(void (*hook)()) { afterReportHook = hook; }

void SetStandbyBox(int fd) {
  // One pointer store makes the option part of the command line, after its
  // value is in place; a fatal signal in between sees the old one whole.
  helperArgv[boxArgAt] = nullptr;
  boxFd = fd;
  if (fd < 0) return;
  FormatUnsigned(boxFdArg, sizeof boxFdArg, static_cast<unsigned>(fd), 10);
  helperArgv[boxArgAt + 1] = boxFdArg;
  helperArgv[boxArgAt] = boxFdOption;
}

bool InstallSignalHandlers(const TSignalConfig& config) {
  if (installed) return true;
  std::memcpy(crashInfo.Magic, kCrashInfoMagic, sizeof crashInfo.Magic);
  helperPath = config.HelperPath;
  reportPath = config.ReportPath;
  fallbackPath = config.FallbackPath;
  executable = config.Executable;
  programDir = config.ProgramDir;
  programDirFd = config.ProgramDirFd;
  boxFd = -1;
  watchdogSeconds = config.WatchdogSeconds;
  FormatUnsigned(infoArg, sizeof infoArg, reinterpret_cast<std::uintptr_t>(&crashInfo), 16);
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

  if (!helperStack) {
    void* stack = ::mmap(nullptr, kHelperStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack != MAP_FAILED) helperStack = static_cast<char*>(stack);
  }
  WarmUpThrowCapture();
  EnsureAltStack();
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  ::sigemptyset(&action.sa_mask);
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
