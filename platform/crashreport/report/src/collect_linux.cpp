#include <dirent.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <set>

#include "crashreport/collect.h"
#include "crashreport/system_info.h"

namespace crashreport {
namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<int> ListThreads(int pid) {
  std::vector<int> tids;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* tasks = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(tasks)) {
      int tid = std::atoi(entry->d_name);
      if (tid > 0) tids.push_back(tid);
    }
    ::closedir(tasks);
  }
  std::sort(tids.begin(), tids.end());
  return tids;
}

std::string StateName(char state) {
  switch (state) {
    case 'R': return "R (running)";
    case 'S': return "S (sleeping)";
    case 'D': return "D (waiting for the disk or a device)";
    case 'T': return "T (stopped)";
    case 't': return "t (stopped by a tracer)";
    case 'Z': return "Z (ended, not yet reaped)";
    case 'X': return "X (dead)";
    case 'I': return "I (idle)";
    default: return std::string(1, state);
  }
}

// Name and state of a thread from /proc/<pid>/task/<tid>/stat: the name is
// between the first '(' and the last ')' (it may hold either), the state
// follows.
void ReadThread(int pid, TThreadReport& thread) {
  std::string base = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread.Tid);
  std::string stat = ReadSmallFile(base + "/stat");
  std::size_t open = stat.find('('), close = stat.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    if (thread.Name.empty()) thread.Name = stat.substr(open + 1, close - open - 1);
    if (close + 2 < stat.size()) thread.State = StateName(stat[close + 2]);
  }
}

// Stops the threads with ptrace (PTRACE_SEIZE and PTRACE_INTERRUPT, which
// leave no signal behind): every one is asked first, then each waited for,
// so that they stop together rather than one after another. paused[i] tells
// whether threads[i] stopped; where not, its NoStack says why (another
// tracer holds it, it ended).
void Pause(const std::vector<TThreadReport*>& threads, std::vector<bool>& paused) {
  paused.assign(threads.size(), false);
  std::vector<bool> asked(threads.size(), false);
  for (std::size_t i = 0; i < threads.size(); ++i) {
    int tid = threads[i]->Tid;
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
      threads[i]->NoStack = std::string("the thread could not be paused: ") + std::strerror(errno);
      continue;
    }
    asked[i] = ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0;
    if (!asked[i]) {
      threads[i]->NoStack = "the thread ended while it was being paused";
      ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
  }
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (!asked[i]) continue;
    int tid = threads[i]->Tid, status = 0;
    paused[i] = ::waitpid(tid, &status, __WALL) == tid && WIFSTOPPED(status);
    if (!paused[i]) {
      threads[i]->NoStack = "the thread ended while it was being paused";
      ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
  }
}

// The registers of a paused thread.
std::optional<TCpuState> ReadRegisters(int tid, std::string* error) {
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) {
    *error = std::string("its registers could not be read: ") + std::strerror(errno);
    return std::nullopt;
  }
  TCpuState cpu;
  const unsigned long long dwarfOrder[17] = {regs.rax, regs.rdx, regs.rcx, regs.rbx, regs.rsi, regs.rdi,
                                             regs.rbp, regs.rsp, regs.r8,  regs.r9,  regs.r10, regs.r11,
                                             regs.r12, regs.r13, regs.r14, regs.r15, regs.rip};
  for (int i = 0; i < 17; ++i) cpu.Regs[i] = dwarfOrder[i];
  cpu.Flags = regs.eflags;
  cpu.HaveFlags = true;
  return cpu;
}

// The call stack of a paused thread into t, or why there is none.
void ReadStack(TSymbolizer& symbols, TThreadReport& t) {
  std::string error;
  if (std::optional<TCpuState> cpu = ReadRegisters(t.Tid, &error))
    t.Stack = symbols.Unwind(t.Tid, *cpu);
  else
    t.NoStack = error;
}

}  // namespace

void ReleaseThreads(const std::vector<int>& tids) {
  for (int tid : tids) ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
}

TCollected Collect(const TCollectRequest& r) {
  TCollected result;
  TReportBody& body = result.Body;
  const TReportOptions& o = r.Options;

  // The other threads first, so that they run on as little as may be: their
  // states are read before they are paused, and PauseThreads holds them
  // whether or not they are listed.
  std::vector<TThreadReport> others;
  if (o.ListThreads || (r.FromOutside && o.PauseThreads)) {
    for (int tid : ListThreads(r.Pid)) {
      if (tid == r.FailingTid) continue;
      TThreadReport t;
      t.Tid = tid;
      t.Main = tid == r.Pid;
      ReadThread(r.Pid, t);
      others.push_back(std::move(t));
    }
  }
  std::vector<bool> paused(others.size());
  if (r.FromOutside && o.PauseThreads) {
    std::vector<TThreadReport*> all;
    for (TThreadReport& t : others) all.push_back(&t);
    Pause(all, paused);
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
  TSymbolizer symbols(r.Pid, r.MemFd);

  // The failing thread.
  TThreadReport failing;
  failing.Tid = r.FailingTid;
  failing.Name = r.FailingName;
  failing.Failing = true;
  failing.Main = r.FailingTid == r.Pid;
  ReadThread(r.Pid, failing);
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
      Pause({&t}, one);
      if (!one[0]) continue;
      result.Paused.push_back(t.Tid);
      ReadStack(symbols, t);
      ReleaseThreads({t.Tid});
    }
  }
  if (o.ListThreads)
    for (TThreadReport& t : others) body.Threads.push_back(std::move(t));

  // The failing thread's machine state.
  std::string none = " (none: " + (r.NoCpuReason.empty() ? std::string("no registers were recorded") : r.NoCpuReason) + ")\n";
  if (o.CpuRegs) body.Registers = r.FailingCpu ? FormatRegisters(*r.FailingCpu, r.FaultAddress) : none;
  if (o.StackDump)
    body.StackDump = r.FailingCpu ? (r.MemFd >= 0 ? FormatStackDump(r.MemFd, r.FailingCpu->Regs[7])
                                                  : " (none: the process's memory could not be opened)\n")
                                  : none;
  if (o.ShowDisAsm) {
    if (!r.CodeAddress) {
      body.Disassembly = " (none: " + (r.NoCodeReason.empty() ? std::string("no failing code is known") : r.NoCodeReason) + ")\n";
    } else if (r.MemFd < 0) {
      body.Disassembly = " (none: the process's memory could not be opened)\n";
    } else {
      TFrame at = symbols.Name(r.CodeAddress);
      TDisasmOptions disasm;
      disasm.Limit = o.LimitDisAsm;
      disasm.Format = o.FormatDisAsm;
      body.Disassembly = FormatDisassembly(r.MemFd, r.CodeAddress, at.FunctionStart(), at.FunctionEnd, disasm,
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
