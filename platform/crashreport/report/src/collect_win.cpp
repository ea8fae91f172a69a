// Collecting on Windows: threads from a Toolhelp snapshot, paused with
// SuspendThread and read with GetThreadContext.
#include <mutex>
#include <set>

#include "classlib/windows.h"
#include "collect_p.h"
#include "crashreport/cpu_context_win_p.h"
#include "crashreport/system_text_win_p.h"
#include "threads_win_p.h"

namespace crashreport {
namespace {

HANDLE OpenThreadFor(DWORD access, int tid) { return OpenThread(access, FALSE, static_cast<DWORD>(tid)); }

// The threads this process paused and has not let go of, for
// ReleaseEveryPausedThread.
std::mutex pausedMutex;
std::set<int> pausedThreads;

void Resume(int tid) {
  if (HANDLE thread = OpenThreadFor(THREAD_SUSPEND_RESUME, tid)) {
    ResumeThread(thread);
    CloseHandle(thread);
  }
}

// The thread's registers, read into context; false when they cannot be.
bool GetContext(HANDLE thread, CONTEXT& context) {
  context = CONTEXT{};
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  return GetThreadContext(thread, &context);
}

}  // namespace

namespace detail {

std::vector<int> ListThreads(int pid) { return ThreadsOf(pid); }

int MainThread(int pid) { return MainThreadOf(pid); }

// Windows keeps no state a report could show for a thread that runs; one
// another party had suspended before the helper came says so.
void ReadThread(int, TThreadReport& thread) {
  if (thread.Name.empty()) thread.Name = ThreadName(thread.Tid);
}

// SuspendThread only asks: the thread stops when it next leaves the kernel
// or is interrupted. GetThreadContext waits until it has, so every thread
// is asked first, then each one's context read.
void Pause(int, const std::vector<TThreadReport*>& threads, std::vector<bool>& paused) {
  paused.assign(threads.size(), false);
  std::vector<HANDLE> handles(threads.size(), nullptr);
  for (std::size_t i = 0; i < threads.size(); ++i) {
    TThreadReport& t = *threads[i];
    handles[i] = OpenThreadFor(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, t.Tid);
    if (!handles[i]) {
      DWORD error = GetLastError();
      t.NoStack = error == ERROR_INVALID_PARAMETER
                      ? "the thread ended while it was being paused"
                      : "the thread could not be paused: " + SystemMessage(error);
      continue;
    }
    DWORD before = SuspendThread(handles[i]);
    if (before == static_cast<DWORD>(-1)) {
      t.NoStack = "the thread could not be paused: " + SystemMessage(GetLastError());
      CloseHandle(handles[i]);
      handles[i] = nullptr;
      continue;
    }
    if (before > 0 && t.State.empty()) t.State = "suspended";
    std::lock_guard lock(pausedMutex);
    pausedThreads.insert(t.Tid);
  }
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (!handles[i]) continue;
    CONTEXT context;
    paused[i] = GetContext(handles[i], context);
    if (!paused[i]) {
      threads[i]->NoStack = "the thread could not be paused: " + SystemMessage(GetLastError());
      ResumeThread(handles[i]);
      std::lock_guard lock(pausedMutex);
      pausedThreads.erase(threads[i]->Tid);
    }
    CloseHandle(handles[i]);
  }
}

std::optional<TCpuState> ReadRegisters(int tid, std::string* error) {
  HANDLE thread = OpenThreadFor(THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, tid);
  CONTEXT context;
  if (!thread || !GetContext(thread, context)) {
    *error = "its registers could not be read: " + SystemMessage(GetLastError());
    if (thread) CloseHandle(thread);
    return std::nullopt;
  }
  CloseHandle(thread);
  return CpuStateFrom(context);
}

}  // namespace detail

void ReleaseThreads(const std::vector<int>& tids) {
  std::lock_guard lock(pausedMutex);
  for (int tid : tids)
    if (pausedThreads.erase(tid)) Resume(tid);
}

void ReleaseEveryPausedThread() {
  std::lock_guard lock(pausedMutex);
  for (int tid : pausedThreads) Resume(tid);
  pausedThreads.clear();
}

}  // namespace crashreport
