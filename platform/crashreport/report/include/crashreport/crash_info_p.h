// What a process leaves for the crash helper, which reads it from outside
// through /proc/<pid>/mem: for a fatal signal, one record in static memory,
// filled by the fatal-signal handler (and, for an uncaught exception, by the
// terminate handler before it aborts); for an error that the program survives
// (and TraceProcess), a record the reporter fills and hands to the helper it
// asks for the report (see helper_request_linux.cpp). Plain data of fixed size and
// layout, so that both sides agree without sharing anything but this header.
#pragma once

#include <cstdint>

#include "crashreport/fixed_text_p.h"

namespace crashreport::detail {

inline constexpr char kCrashInfoMagic[8] = {'Q', 'V', 'C', 'R', 'A', 'S', 'H', '3'};
inline constexpr int kMaxThrowFrames = 64;
inline constexpr int kDwarfRegs = 17;  // x86-64: rax..r15 in DWARF order, then rip
// The order is TCpuState's (machine_text.h, kCpuPc for the instruction
// pointer): on the 32-bit Windows program eax ecx edx ebx esp ebp esi edi,
// then eip.

// What the report holds, from the settings (ListThreads and the others); the
// reporter fills it at start, so the helper follows the program's settings.
struct TReportSwitches {
  std::int32_t ListThreads;
  std::int32_t CpuRegs;
  std::int32_t StackDump;
  std::int32_t ShowDisAsm;
  std::int32_t LimitDisAsm;
  std::int32_t FormatDisAsm;
  std::int32_t ShowRelAddrs;
  std::int32_t ShowRelLines;
  std::int32_t Modules, Processes, Hardware;  // Plugins
  std::int32_t PauseThreads;
};

// Why the record was handed over.
enum : std::int32_t {
  kFatalCrash = 0,    // a fatal signal: the helper saves the report and shows the box
  kHandledError = 1,  // an error in an event handler: the helper sends the report back
  kTraceRequest = 2,  // TraceProcess: the helper sends the report back
};

struct TCrashInfo {
  char Magic[8];
  std::int32_t Pid;
  std::int32_t Tid;
  std::int32_t MainThread;  // 1 when Tid is the process's main thread
  std::int32_t Signal;      // Windows: the exception code (0xC0000005 ...)
  std::int32_t Code;        // si_code; Windows: an access violation's kind (0 read, 1 write, 8 execute)
  std::int32_t StackOverflow;
  std::uint64_t FaultAddress;
  std::int32_t HaveRegs;
  std::uint64_t Regs[kDwarfRegs];
  std::uint64_t Flags;  // (e/r)flags, when HaveRegs
  // Filled before a crash: the executable's version from its version block.
  char Version[64];
  // Filled by the terminate handler for an uncaught C++ exception.
  std::int32_t HaveException;
  char ErrorClass[128];
  char Message[1024];
  std::int32_t ThrowCount;
  std::uint64_t ThrowPcs[kMaxThrowFrames];
  char ThreadName[32];
  // Filled when the crash is claimed: tells this crash's report from others
  // in the report file ("<pid>-<nanoseconds since the epoch>").
  char CrashId[48];
  // 1 when the watchdog found the handling of an error in an event handler
  // hung (the record holds the fault that started it, if any).
  std::int32_t Watchdog;
  std::int32_t Kind;  // kFatalCrash, kHandledError, kTraceRequest
  TReportSwitches Switches;
  // Handed-over records: the handler that was running, the faulting
  // instruction among ThrowPcs (looked up as is), and whether the stack in
  // ThrowPcs is the failing thread's own (a trace) rather than a throw site.
  char Handler[128];
  std::uint64_t ExactPc;
  std::int32_t StackIsCurrent;
  std::int32_t NoSuspend;  // the error's rule says: do not pause the other threads
  // A signal sent rather than raised by a fault (Code <= 0): the sender's
  // process id (si_pid); this process's own for raise() and abort().
  std::int32_t SenderPid;
  // A fault on memory (HasFaultAddress): what the faulting instruction did
  // to FaultAddress.
  std::int32_t Access;  // kAccessRead, kAccessWrite, kAccessExecute
};

enum : std::int32_t { kAccessRead = 0, kAccessWrite = 1, kAccessExecute = 8 };

// Whether the record's signal was sent by another process (kill from
// outside), not raised by a fault or by this process itself.
// Async-signal-safe.
inline bool SentFromOutside(const TCrashInfo& info) { return info.Code <= 0 && info.SenderPid != info.Pid; }

// The record of this process; its address goes to the helper in argv.
TCrashInfo& CrashInfo();


}  // namespace crashreport::detail
