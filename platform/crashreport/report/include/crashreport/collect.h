// Collecting what a report shows about a process: its threads with their
// call stacks, the failing thread's registers, stack and code, and the
// modules, processes and hardware sections. Qt-free.
//
// From outside (the crash helper, which may trace the process) every thread's
// stack can be read: the other threads are paused (ptrace; on Windows
// SuspendThread) while their registers are read. Inside the process itself (when the helper cannot be
// had) the other threads are listed without stacks: a process cannot pause
// and read its own threads safely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crashreport/machine_text.h"
#include "crashreport/report.h"

namespace crashreport {

struct TCollectRequest {
  int Pid = 0;
  int FailingTid = 0;
  std::string FailingName;   // the failing thread's name as it knew it, "" to read it
  std::string FailingState;  // what the failing thread is doing while it is reported
  // Registers of the failing thread at the fault (fatal signals, faults
  // turned into exceptions); its stack is unwound from them when GivenStack
  // is empty.
  std::optional<TCpuState> FailingCpu;
  std::optional<std::uint64_t> FaultAddress;  // the data address a fault concerns
  // The failing thread's stack as return addresses, innermost first, where it
  // is given rather than unwound: the throw site of an exception, the caller
  // of a trace. ExactPc among them is an instruction, looked up as is.
  std::vector<std::uint64_t> GivenStack;
  std::uint64_t ExactPc = 0;
  std::string GivenStackTitle;  // "call stack where the exception was thrown"
  // A throw site to show besides the unwound stack (an exception that ended
  // in std::terminate on the fatal path).
  std::vector<std::uint64_t> ThrowStack;
  std::string NoCpuReason;  // why there are no registers ("the error is an exception ...")
  // The failing code to disassemble: the faulting instruction, or the call
  // at an exception's throw site; 0 when there is none, for NoCodeReason.
  std::uint64_t CodeAddress = 0;
  std::string NoCodeReason;
  std::string Executable, Version;
  TReportOptions Options;
  bool FromOutside = false;  // the caller may ptrace the process
  bool HoldThreads = false;  // keep the other threads paused after collecting (fatal crashes)
  // The process's memory (an open /proc/<pid>/mem; on Windows a process
  // handle with PROCESS_VM_READ and PROCESS_QUERY_INFORMATION).
  TProcessMemory Memory = kNoProcessMemory;
};

struct TCollected {
  TReportBody Body;
  std::vector<TFrame> FailingStack;  // for the signature: the throw site, else the failing thread's
  std::vector<int> Held;             // threads still paused (HoldThreads)
  std::vector<int> Paused;           // every thread that was paused while its state was read
};

TCollected Collect(const TCollectRequest& request);

// Lets go of threads Collect left paused.
void ReleaseThreads(const std::vector<int>& tids);

// Lets go of every thread this process paused and has not let go of, from
// any thread, for a helper that gives up: on Windows a thread paused by a
// process that ends stays paused, in a program that may run on. (On Linux
// the kernel lets go of a tracer's threads when it ends: nothing to do.)
void ReleaseEveryPausedThread();

}  // namespace crashreport
