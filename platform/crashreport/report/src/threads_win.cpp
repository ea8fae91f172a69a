/*
 * Lists and inspects a process's threads on Windows. ThreadsOf filters a system-wide Toolhelp
 * thread snapshot by owning process. MainThreadOf opens each listed thread and picks the one with
 * the earliest creation time. ThreadName reads a thread's description through
 * GetThreadDescription, looked up in kernel32 at run time. A thread that cannot be opened is
 * skipped, and each handle is closed before returning.
 */
#include <algorithm>
#include <climits>
#include <cstdint>

#include "classlib/windows.h"
#include "crashreport/system_text_win_p.h"
#include "threads_win_p.h"
// After <windows.h>.
#include <tlhelp32.h>

namespace crashreport::detail {

std::vector<int> ThreadsOf(int pid) {
  std::vector<int> tids;
  // A thread snapshot covers the threads of every process, which is why each entry is checked
  // against pid below.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return tids;
  THREADENTRY32 entry{};
  // Thread32First requires dwSize to be set to the structure's size before it fills the entry.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == static_cast<DWORD>(pid))
      tids.push_back(static_cast<int>(entry.th32ThreadID));
  CloseHandle(snapshot);
  std::sort(tids.begin(), tids.end());
  return tids;
}

int MainThreadOf(int pid) {
  int first = 0;
  std::uint64_t firstCreated = UINT64_MAX;
  for (int tid : ThreadsOf(pid)) {
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(tid));
    if (!thread) continue;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
      // Joins the two FILETIME halves into one 64-bit count. The UINT64_MAX start lets the first
      // readable thread win, and on equal times the earlier thread in ascending id order stays.
      std::uint64_t at = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
      if (at < firstCreated) {
        firstCreated = at;
        first = tid;
      }
    }
    CloseHandle(thread);
  }
  return first;
}

std::string ThreadName(int tid) {
  using TGetThreadDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // The function is looked up only once per process; when the system lacks it, every name is "".
  static const auto getDescription =
      SystemFunction<TGetThreadDescription>(L"kernel32.dll", "GetThreadDescription");
  if (!getDescription) return {};
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(tid));
  if (!thread) return {};
  PWSTR description = nullptr;
  std::string name;
  if (SUCCEEDED(getDescription(thread, &description)) && description) name = classlib::Narrow(description);
  // The description the system allocated is freed whenever one was returned, even if the call
  // reported failure.
  if (description) LocalFree(description);
  CloseHandle(thread);
  return name;
}

}  // namespace crashreport::detail
