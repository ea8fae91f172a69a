// Collecting a report's body from a process: the platform's threads, paused
// and read (collect_p.h), unwound and named, and the system sections beside.
#include <future>

#include "collect_p.h"
#include "crashreport/system_info.h"

namespace crashreport {
namespace {

// The call stack of a paused thread into t, or why there is none.
void ReadStack(TSymbolizer& symbols, TThreadReport& t) {
  std::string error;
  if (std::optional<TCpuState> cpu = detail::ReadRegisters(t.Tid, &error))
    t.Stack = symbols.Unwind(t.Tid, *cpu);
  else
    t.NoStack = error;
}

}  // namespace

TCollected Collect(const TCollectRequest& r) {
  TCollected result;
  TReportBody& body = result.Body;
  const TReportOptions& o = r.Options;

  // The other threads first, so that they run on as little as may be: their
  // states are read before they are paused, and PauseThreads holds them
  // whether or not they are listed.
  std::vector<TThreadReport> others;
  const int mainThread = detail::MainThread(r.Pid);
  if (o.ListThreads || (r.FromOutside && o.PauseThreads)) {
    for (int tid : detail::ListThreads(r.Pid)) {
      if (tid == r.FailingTid) continue;
      TThreadReport t;
      t.Tid = tid;
      t.Main = tid == mainThread;
      detail::ReadThread(r.Pid, t);
      others.push_back(std::move(t));
    }
  }
  std::vector<bool> paused(others.size());
  if (r.FromOutside && o.PauseThreads) {
    std::vector<TThreadReport*> all;
    for (TThreadReport& t : others) all.push_back(&t);
    detail::Pause(r.Pid, all, paused);
    for (std::size_t i = 0; i < others.size(); ++i)
      if (paused[i]) result.Paused.push_back(others[i].Tid);
  }
  // The system sections on a thread of their own while the stacks are read:
  // they wait for the kernel (a few hundred /proc files) and the display.
  struct TSystem {
    std::string Modules, Processes, Hardware;
  };
  std::future<TSystem> system = std::async(std::launch::async, [&r, &o] {
    TSystem s;
    if (o.Modules) s.Modules = FormatModules(r.Pid, r.Executable, r.Version);
    if (o.Processes) s.Processes = FormatProcesses();
    if (o.Hardware) s.Hardware = FormatHardware();
    return s;
  });
  TSymbolizer symbols(r.Pid, r.Memory);

  // The failing thread.
  TThreadReport failing;
  failing.Tid = r.FailingTid;
  failing.Name = r.FailingName;
  failing.Failing = true;
  failing.Main = r.FailingTid == mainThread;
  detail::ReadThread(r.Pid, failing);
  // Its state in /proc is the reporter's own waiting.
  failing.State = r.FailingState;
  if (!r.GivenStack.empty()) {
    failing.Stack = symbols.Symbolize(r.GivenStack, r.ExactPc);
    failing.StackTitle = r.GivenStackTitle;
  } else if (r.FailingCpu) {
    failing.Stack = symbols.Unwind(r.FailingTid, *r.FailingCpu);
  } else {
    failing.NoStack = "it was not recorded";
  }
  if (!r.ThrowStack.empty()) {
    body.StackTitle = "call stack where the exception was thrown";
    body.Stack = symbols.Symbolize(r.ThrowStack);
    result.FailingStack = body.Stack;
  } else {
    result.FailingStack = failing.Stack;
  }
  body.Threads.push_back(std::move(failing));

  if (!r.FromOutside) {
    for (TThreadReport& t : others)
      t.NoStack = "the crash helper could not be run to read it from outside the process";
  } else if (o.PauseThreads) {
    for (std::size_t i = 0; i < others.size() && o.ListThreads; ++i)
      if (paused[i]) ReadStack(symbols, others[i]);
  } else if (o.ListThreads) {
    // Each thread paused only while its own stack is read.
    for (TThreadReport& t : others) {
      std::vector<bool> one;
      detail::Pause(r.Pid, {&t}, one);
      if (!one[0]) continue;
      result.Paused.push_back(t.Tid);
      ReadStack(symbols, t);
      ReleaseThreads({t.Tid});
    }
  }
  if (o.ListThreads)
    for (TThreadReport& t : others) body.Threads.push_back(std::move(t));

  // The failing thread's machine state.
  std::string none =
      " (none: " + (r.NoCpuReason.empty() ? std::string("no registers were recorded") : r.NoCpuReason) +
      ")\n";
  if (o.CpuRegs) body.Registers = r.FailingCpu ? FormatRegisters(*r.FailingCpu, r.FaultAddress) : none;
  if (o.StackDump)
    body.StackDump =
        r.FailingCpu ? (r.Memory != kNoProcessMemory ? FormatStackDump(r.Memory, r.FailingCpu->Regs[kCpuSp])
                                                     : " (none: the process's memory could not be opened)\n")
                     : none;
  if (o.ShowDisAsm) {
    if (!r.CodeAddress) {
      body.Disassembly =
          " (none: " + (r.NoCodeReason.empty() ? std::string("no failing code is known") : r.NoCodeReason) +
          ")\n";
    } else if (r.Memory == kNoProcessMemory) {
      body.Disassembly = " (none: the process's memory could not be opened)\n";
    } else {
      TFrame at = symbols.Name(r.CodeAddress);
      TDisasmOptions disasm;
      disasm.Limit = o.LimitDisAsm;
      disasm.Format = o.FormatDisAsm;
      body.Disassembly =
          FormatDisassembly(r.Memory, r.CodeAddress, at.FunctionStart(), at.FunctionEnd, disasm,
                            [&symbols](std::uint64_t pc) { return symbols.LineOf(pc); });
    }
  }
  TSystem sections = system.get();
  body.Modules = std::move(sections.Modules);
  body.Processes = std::move(sections.Processes);
  body.Hardware = std::move(sections.Hardware);
  if (!r.HoldThreads && o.PauseThreads) ReleaseThreads(result.Paused);
  if (r.HoldThreads && o.PauseThreads) result.Held = result.Paused;
  return result;
}

}  // namespace crashreport
