// The reporter's Linux side (reporter_platform_p.h).
#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "crashreport/record_report_p.h"
#include "reporter_platform_p.h"

namespace crashreport::detail {

TClock StartClock() {
  timespec started{};
  ::clock_gettime(CLOCK_MONOTONIC, &started);
  return started;
}

void NoteCallingThread(TCrashInfo& record) {
  record.Pid = ::getpid();
  record.Tid = static_cast<int>(::syscall(SYS_gettid));
  // The thread whose id equals the process id is the main thread.
  record.MainThread = record.Pid == record.Tid;
  ::prctl(PR_GET_NAME, record.ThreadName, 0, 0, 0);
}

std::vector<std::uint64_t> CallerStack() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  std::vector<std::uint64_t> pcs;
  // Skips frames[0] (CallerStack itself) and frames[1] (its caller), so the list begins at the
  // caller's caller; at most 62 addresses result.
  for (int i = 2; i < count; ++i) pcs.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  return pcs;
}

std::string ReportInProcess(const TCrashInfo& record, const std::string& executable, const TClock& started,
                            const std::string& note) {
  // If /proc/self/mem cannot be opened, mem is -1 and the report is made with that value.
  int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  std::vector<int> held;
  std::string report = ReportOfRecord(record, ::getpid(), mem, executable, false, started, &held, note);
  if (mem >= 0) ::close(mem);
  return report;
}

}  // namespace crashreport::detail
