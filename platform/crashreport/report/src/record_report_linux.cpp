// The names and reasons of a fatal signal's record on Linux.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "crashreport/record_report_p.h"

namespace crashreport::detail {

// The overflow flag is tested before the signal, so an overflow is not named after the signal it
// came with; SIGBUS counts as an access violation.
const char* ClassOfSignal(const detail::TCrashInfo& info) {
  if (info.StackOverflow) return "EStackOverflow";
  switch (info.Signal) {
    case SIGSEGV:
    case SIGBUS:
      return "EAccessViolation";
    case SIGFPE:
      return "EDivByZero";
    case SIGILL:
      return "EIllegalInstruction";
    case SIGABRT:
      return "EAbort";
    default:
      return "ESignal";
  }
}

std::string MessageOfSignal(const detail::TCrashInfo& info) {
  char text[256];
  const char* name = sigabbrev_np(info.Signal);
  // Branch order matters: an outside sender is named before the test code <= 0, which by itself
  // marks a signal sent by a process (kill, raise, tkill) rather than made by the kernel, so only
  // kernel-made faults reach the address texts. snprintf cuts text longer than the 256-byte
  // buffer.
  if (info.Watchdog && info.Signal == SIGABRT) {
    std::snprintf(text, sizeof text, "The handling of an error in an event handler did not end.");
  } else if (SentFromOutside(info)) {
    std::snprintf(text, sizeof text, "Signal SIG%s (%s) sent to the process by process %d.",
                  name ? name : "?", strsignal(info.Signal), info.SenderPid);
  } else if (info.Code <= 0) {
    std::snprintf(text, sizeof text, "Signal SIG%s (%s) raised by the program itself%s.", name ? name : "?",
                  strsignal(info.Signal), info.Signal == SIGABRT ? " (abort)" : "");
  } else if (info.StackOverflow) {
    std::snprintf(text, sizeof text, "Stack overflow at address %#llx.",
                  static_cast<unsigned long long>(info.Regs[kCpuPc]));
  } else {
    std::snprintf(text, sizeof text, "%s at address %#llx, accessing address %#llx.", strsignal(info.Signal),
                  static_cast<unsigned long long>(info.Regs[kCpuPc]),
                  static_cast<unsigned long long>(info.FaultAddress));
  }
  return text;
}

// The first reason that holds wins, so a watchdog's abort is told as a hang and an escaped
// exception's abort as terminate.
const char* WhyNoContinue(const detail::TCrashInfo& info) {
  if (info.Watchdog) return "the program hung while handling an error in an event handler";
  if (info.HaveException) return "an exception escaped every handler (std::terminate)";
  if (info.StackOverflow) return "the stack overflowed";
  if (SentFromOutside(info)) return "the signal came from outside the program";
  if (info.Signal == SIGABRT) return "the program aborted";
  if (info.Code <= 0) return "the program raised the signal itself";
  if (!info.MainThread) return "the error happened on a thread other than the main thread";
  return "the error happened outside the program's event handlers";
}

// Only a kernel-made SIGSEGV or SIGBUS carries the address that was accessed; a sent one does not.
bool HasFaultAddress(const TCrashInfo& info) {
  return info.Code > 0 && (info.Signal == SIGSEGV || info.Signal == SIGBUS);
}

}  // namespace crashreport::detail
