/*
 * Turns a crash record into a report's text. The header is filled from the process's description
 * and the record, and a collect request is built according to the record's kind: fatal crash,
 * handled error, or a report of the running process. Collect then reads the threads and sections,
 * and the signature and collecting time are added last. EndTexts must run on a record before its
 * char arrays are read as strings.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crashreport/collect.h"
#include "crashreport/record_report_p.h"

namespace crashreport::detail {
namespace {

// Milliseconds since `since` on the monotonic clock; a negative nanosecond difference is made up
// by the seconds: 10.9 s to 12.1 s gives 2000 - 800 = 1200.
int ElapsedMs(const timespec& since) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int>((now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000);
}

}  // namespace

void EndTexts(TCrashInfo& info) {
  // Writes a terminator into the last byte of each text, so a later read as a C string stops
  // inside its array, whatever the writer left.
  info.CrashId[sizeof info.CrashId - 1] = '\0';
  info.ErrorClass[sizeof info.ErrorClass - 1] = '\0';
  info.Message[sizeof info.Message - 1] = '\0';
  info.Handler[sizeof info.Handler - 1] = '\0';
  info.ThreadName[sizeof info.ThreadName - 1] = '\0';
  info.Version[sizeof info.Version - 1] = '\0';
}

TReportOptions OptionsFrom(const TReportSwitches& s) {
  TReportOptions o;
  o.ListThreads = s.ListThreads;
  o.CpuRegs = s.CpuRegs;
  o.StackDump = s.StackDump;
  o.ShowDisAsm = s.ShowDisAsm;
  // A limit outside 0 to 1000 is pulled in: -5 gives 0, 5000 gives 1000; SwitchesFrom copies it
  // back as it is.
  o.LimitDisAsm = std::clamp(s.LimitDisAsm, 0, 1000);
  o.FormatDisAsm = s.FormatDisAsm;
  o.Frames.RelativeAddresses = s.ShowRelAddrs;
  o.Frames.RelativeLines = s.ShowRelLines;
  o.Modules = s.Modules;
  o.Processes = s.Processes;
  o.Hardware = s.Hardware;
  o.PauseThreads = s.PauseThreads;
  return o;
}

TReportSwitches SwitchesFrom(const TReportOptions& o) {
  TReportSwitches s{};
  s.ListThreads = o.ListThreads;
  s.CpuRegs = o.CpuRegs;
  s.StackDump = o.StackDump;
  s.ShowDisAsm = o.ShowDisAsm;
  s.LimitDisAsm = o.LimitDisAsm;
  s.FormatDisAsm = o.FormatDisAsm;
  s.ShowRelAddrs = o.Frames.RelativeAddresses;
  s.ShowRelLines = o.Frames.RelativeLines;
  s.Modules = o.Modules;
  s.Processes = o.Processes;
  s.Hardware = o.Hardware;
  s.PauseThreads = o.PauseThreads;
  return s;
}

std::string ReportOfRecord(const TCrashInfo& info, int pid, TProcessMemory mem, const std::string& executable,
                           bool fromOutside, const timespec& started, std::vector<int>* held,
                           const std::string& note) {
  TReportHeader header = DescribeProcess(pid);
  if (!executable.empty()) header.Executable = executable;
  header.CrashId = info.CrashId;
  header.Version = info.Version;
  header.Thread = DescribeThread(pid, info.Tid, info.ThreadName);

  TCollectRequest r;
  r.Pid = pid;
  r.FailingTid = info.Tid;
  r.FailingName = info.ThreadName;
  r.Executable = header.Executable;
  r.Version = info.Version;
  r.Options = OptionsFrom(info.Switches);
  if (info.NoSuspend) r.Options.PauseThreads = false;
  r.FromOutside = fromOutside;
  r.Memory = mem;
  // The record's count is kept between 0 and kMaxThrowFrames before it bounds the copy from
  // ThrowPcs.
  int throwCount = std::clamp(info.ThrowCount, 0, kMaxThrowFrames);
  std::vector<std::uint64_t> throwPcs(info.ThrowPcs, info.ThrowPcs + throwCount);
  if (info.HaveRegs) {
    TCpuState cpu;
    std::copy(info.Regs, info.Regs + kDwarfRegs, cpu.Regs);
    cpu.Flags = info.Flags;
    cpu.HaveFlags = true;
    r.FailingCpu = cpu;
  }
  if (info.Kind == kFatalCrash) {
    header.ErrorClass = info.HaveException ? info.ErrorClass : ClassOfSignal(info);
    header.Message = info.HaveException ? info.Message : MessageOfSignal(info);
    header.Address = info.Regs[kCpuPc];
    header.Note = std::string("the program cannot continue: ") + WhyNoContinue(info);
    if (HasFaultAddress(info)) r.FaultAddress = info.FaultAddress;
    // An exception's failing code is its throw site, not std::abort.
    if (info.HaveException) r.ThrowStack = throwPcs;
    // A throw frame is a return address, one past the call, so 1 is taken off to land inside the
    // calling instruction.
    r.CodeAddress = !r.ThrowStack.empty() ? r.ThrowStack.front() - 1 : info.Regs[kCpuPc];
    // Only a fatal crash keeps the paused threads stopped after collecting; they come back through
    // *held for the caller to release.
    r.HoldThreads = true;
    r.FailingState = "stopped by the error";
  } else if (info.Kind == kHandledError) {
    header.ErrorClass = info.ErrorClass;
    header.Message = info.Message;
    header.Handler = info.Handler;
    // ExactPc first, else the throw site; 0 when neither is known, which makes Collect give
    // NoCodeReason for the disassembly.
    header.Address = info.ExactPc ? info.ExactPc : (throwPcs.empty() ? 0 : throwPcs.front() - 1);
    r.GivenStack = throwPcs;
    r.ExactPc = info.ExactPc;
    r.GivenStackTitle = "call stack where the exception was thrown";
    r.FailingState = "handling the error";
    if (info.HaveRegs && info.FaultAddress) r.FaultAddress = info.FaultAddress;
    r.NoCpuReason = "the error is an exception thrown by the program's code, not a processor fault";
    r.CodeAddress = header.Address;
    r.NoCodeReason = "the exception's throw site was not recorded";
  } else {
    header.ErrorClass = "(none)";
    header.Message = info.Message;
    r.GivenStack = throwPcs;
    r.GivenStackTitle = "call stack of the calling thread";
    r.FailingState = "making this report";
    r.NoCpuReason = r.NoCodeReason = "a report of the running process, no error";
  }
  // A caller's note replaces the fatal crash's "cannot continue" note.
  if (!note.empty()) header.Note = note;
  TCollected collected = Collect(r);
  *held = collected.Held;
  // Signed from Collect's failing stack, the throw site's when there is one; the time is taken
  // last so that it covers collecting.
  header.Signature = CrashSignature(header.ErrorClass, collected.FailingStack);
  header.CollectedMs = ElapsedMs(started);
  return FormatReport(header, collected.Body, r.Options);
}

}  // namespace crashreport::detail
