// Collecting on Linux: threads from /proc/<pid>/task, paused and read with
// ptrace.
#include <dirent.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "collect_p.h"

namespace crashreport {
namespace {

// The whole file as one string; empty when it cannot be opened, since a stream that failed to open
// yields no characters.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A /proc state letter with its meaning; a letter not listed comes back on its own, so 'W' gives
// "W".
std::string StateName(char state) {
  switch (state) {
    case 'R':
      return "R (running)";
    case 'S':
      return "S (sleeping)";
    case 'D':
      return "D (waiting for the disk or a device)";
    case 'T':
      return "T (stopped)";
    case 't':
      return "t (stopped by a tracer)";
    case 'Z':
      return "Z (ended, not yet reaped)";
    case 'X':
      return "X (dead)";
    case 'I':
      return "I (idle)";
    default:
      return std::string(1, state);
  }
}

}  // namespace

namespace detail {

// Every numeric entry of the task directory; "." and ".." give 0 from atoi and are skipped. Empty
// when the directory cannot be opened.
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
  // readdir gives no order, and callers are promised ascending ids.
  std::sort(tids.begin(), tids.end());
  return tids;
}

// The thread group's leader, whose id is the process's.
int MainThread(int pid) { return pid; }

// Name and state from /proc/<pid>/task/<tid>/stat: the name is between the
// first '(' and the last ')' (it may hold either), the state follows.
void ReadThread(int pid, TThreadReport& thread) {
  std::string base = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread.Tid);
  std::string stat = ReadSmallFile(base + "/stat");
  // For "1240 (a (b)) S 1234 ...", rfind finds the ')' after "(b)", so the name is "a (b)" and
  // close + 2 lands on 'S', past the space.
  std::size_t open = stat.find('('), close = stat.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    if (thread.Name.empty()) thread.Name = stat.substr(open + 1, close - open - 1);
    if (close + 2 < stat.size()) thread.State = StateName(stat[close + 2]);
  }
}

// With PTRACE_SEIZE and PTRACE_INTERRUPT, which leave no signal behind.
void Pause(int, const std::vector<TThreadReport*>& threads, std::vector<bool>& paused) {
  // SEIZE attaches without stopping the thread and INTERRUPT then asks it to stop; each failure
  // sets NoStack and detaches, so no thread stays attached without being paused.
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
    // __WALL makes waitpid report traced threads whichever way they were cloned; only a stopped
    // status counts as paused, so an exit leaves paused[i] false.
    paused[i] = ::waitpid(tid, &status, __WALL) == tid && WIFSTOPPED(status);
    if (!paused[i]) {
      threads[i]->NoStack = "the thread ended while it was being paused";
      ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
  }
}

std::optional<TCpuState> ReadRegisters(int tid, std::string* error) {
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) {
    *error = std::string("its registers could not be read: ") + std::strerror(errno);
    return std::nullopt;
  }
  TCpuState cpu;
  // Regs gets the registers in x86-64 DWARF numbering: rax 0, rdx 1, rcx 2, rbx 3, rsi 4, rdi 5,
  // rbp 6, rsp 7, r8 to r15 as 8 to 15, rip 16.
  const unsigned long long dwarfOrder[17] = {regs.rax, regs.rdx, regs.rcx, regs.rbx, regs.rsi, regs.rdi,
                                             regs.rbp, regs.rsp, regs.r8,  regs.r9,  regs.r10, regs.r11,
                                             regs.r12, regs.r13, regs.r14, regs.r15, regs.rip};
  for (int i = 0; i < 17; ++i) cpu.Regs[i] = dwarfOrder[i];
  cpu.Flags = regs.eflags;
  cpu.HaveFlags = true;
  return cpu;
}

}  // namespace detail

// Detaching lets a stopped tracee run again; for a tid this process does not trace ptrace just
// fails, and that is ignored.
void ReleaseThreads(const std::vector<int>& tids) {
  for (int tid : tids) ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
}

// Nothing to walk here: paused threads are let go through ReleaseThreads, and the kernel detaches
// every tracee when this process ends.
void ReleaseEveryPausedThread() {}

}  // namespace crashreport
