// The names and reasons of a fatal exception's record on Windows, where the
// record's Signal holds the exception code. Codes and their meanings: the
// EXCEPTION_* and STATUS_* values of <winnt.h> and <ntstatus.h>.
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "crashreport/record_report_p.h"

namespace crashreport::detail {
namespace {

// Seven floating-point codes lie from kFloatFirst to kFloatLast, division by zero among them;
// kInPageError gets no class of its own.
enum : std::uint32_t {
  kAccessViolation = 0xC0000005,
  kInPageError = 0xC0000006,
  kIllegalInstruction = 0xC000001D,
  kFloatFirst = 0xC000008D,  // denormal operand ... underflow
  kFloatDivideByZero = 0xC000008E,
  kFloatLast = 0xC0000093,
  kIntegerDivideByZero = 0xC0000094,
  kIntegerOverflow = 0xC0000095,
  kPrivilegedInstruction = 0xC0000096,
  kStackOverflow = 0xC00000FD,
  kFatalAppExit = 0x40000015,  // abort() of the C runtime, reported as an exception
};

// The int Signal taken as 32 bits unsigned, so a code with its top bit set, stored as a negative
// int, equals its enum value.
std::uint32_t CodeOf(const TCrashInfo& info) { return static_cast<std::uint32_t>(info.Signal); }

// abort() may show up as SIGABRT or as the fatal-app-exit code; both count.
bool Aborted(const TCrashInfo& info) { return info.Signal == SIGABRT || CodeOf(info) == kFatalAppExit; }

unsigned long long Pc(const TCrashInfo& info) { return info.Regs[kCpuPc]; }

}  // namespace

const char* ClassOfSignal(const TCrashInfo& info) {
  const std::uint32_t code = CodeOf(info);
  if (info.StackOverflow || code == kStackOverflow) return "EStackOverflow";
  if (code == kAccessViolation) return "EAccessViolation";
  // Integer overflow and every floating-point code are classed as division by zero, not only the
  // divisions.
  if (code == kIntegerDivideByZero || code == kIntegerOverflow || (code >= kFloatFirst && code <= kFloatLast))
    return "EDivByZero";
  if (code == kIllegalInstruction || code == kPrivilegedInstruction) return "EIllegalInstruction";
  // Abort is tested after the faults, and anything left, an in-page error too, is an external
  // exception.
  if (Aborted(info)) return "EAbort";
  return "EExternalException";
}

std::string MessageOfSignal(const TCrashInfo& info) {
  char text[256];
  const std::uint32_t code = CodeOf(info);
  if (info.Watchdog && Aborted(info)) {
    std::snprintf(text, sizeof text, "The handling of an error in an event handler did not end.");
  } else if (Aborted(info)) {
    std::snprintf(text, sizeof text, "The program aborted (abort).");
  } else if (info.StackOverflow || code == kStackOverflow) {
    std::snprintf(text, sizeof text, "Stack overflow at address %#llx.", Pc(info));
  } else if (code == kAccessViolation) {
    // Code holds the kind of access: 1 gives writing, 8 executing, any other value reading.
    const char* kind = info.Code == 1 ? "writing" : info.Code == 8 ? "executing" : "reading";
    std::snprintf(text, sizeof text, "Access violation at address %#llx, %s address %#llx.", Pc(info), kind,
                  static_cast<unsigned long long>(info.FaultAddress));
  } else if (code == kIntegerDivideByZero) {
    std::snprintf(text, sizeof text, "Integer division by zero at address %#llx.", Pc(info));
  } else if (code == kIntegerOverflow) {
    std::snprintf(text, sizeof text, "Integer overflow at address %#llx.", Pc(info));
  } else if (code == kFloatDivideByZero) {
    std::snprintf(text, sizeof text, "Floating-point division by zero at address %#llx.", Pc(info));
  } else if (code >= kFloatFirst && code <= kFloatLast) {
    // Every float code but division by zero, caught above, is printed in hex: 0xC0000091 gives
    // "Floating-point exception 0xC0000091 at address ...".
    std::snprintf(text, sizeof text, "Floating-point exception 0x%08X at address %#llx.", code, Pc(info));
  } else if (code == kIllegalInstruction || code == kPrivilegedInstruction) {
    std::snprintf(text, sizeof text, "%s instruction at address %#llx.",
                  code == kIllegalInstruction ? "Illegal" : "Privileged", Pc(info));
  } else {
    std::snprintf(text, sizeof text, "External exception 0x%08X at address %#llx.", code, Pc(info));
  }
  return text;
}

// Here there is no outside-sender or self-raised case; the first reason that holds wins, so a
// watchdog's abort is told as a hang.
const char* WhyNoContinue(const TCrashInfo& info) {
  if (info.Watchdog) return "the program hung while handling an error in an event handler";
  if (info.HaveException) return "an exception escaped every handler (std::terminate)";
  if (info.StackOverflow || CodeOf(info) == kStackOverflow) return "the stack overflowed";
  if (Aborted(info)) return "the program aborted";
  if (!info.MainThread) return "the error happened on a thread other than the main thread";
  return "the error happened outside the program's event handlers";
}

// Access violations and in-page errors carry the address that was accessed, so an in-page error
// gets one though it is classed as an external exception.
bool HasFaultAddress(const TCrashInfo& info) {
  return CodeOf(info) == kAccessViolation || CodeOf(info) == kInPageError;
}

}  // namespace crashreport::detail
