// The report's header facts about a process on Linux, read from /proc.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <fstream>

#include "crashreport/report.h"

namespace crashreport {

// Each field is filled only when its source can be read and stays empty otherwise. The date is
// local time with its numeric zone. Computer and system come from uname. The user is the owner of
// /proc/<pid>, named from the password database or shown as "uid N". The executable is the target
// of /proc/<pid>/exe.
TReportHeader DescribeProcess(int pid) {
  TReportHeader h;
  char buffer[PATH_MAX];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %z", &local);
  h.DateTime = buffer;
  struct utsname u {};
  if (::uname(&u) == 0) {
    h.Computer = u.nodename;
    h.System = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
  }
  std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat(proc.c_str(), &st) == 0) {
    struct passwd pw {
    }, *found = nullptr;
    char pwBuffer[1024];
    if (::getpwuid_r(st.st_uid, &pw, pwBuffer, sizeof pwBuffer, &found) == 0 && found)
      h.User = found->pw_name;
    else
      h.User = "uid " + std::to_string(st.st_uid);
  }
  h.Pid = pid;
  // readlink adds no terminating NUL, so only the n bytes it returns are used; the size passed is
  // one less than the buffer.
  ssize_t n = ::readlink((proc + "/exe").c_str(), buffer, sizeof buffer - 1);
  if (n > 0) h.Executable.assign(buffer, static_cast<std::size_t>(n));
  return h;
}

// A name passed in takes precedence over the thread's comm file. A thread whose id equals the pid
// is called the main thread. For example, the result is "main thread (tid 42, app)".
std::string DescribeThread(int pid, int tid, std::string_view name) {
  std::string comm(name);
  if (comm.empty()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    std::getline(in, comm);
  }
  return std::string(pid == tid ? "main thread" : "thread") + " (tid " + std::to_string(tid) +
         (comm.empty() ? "" : ", " + comm) + ")";
}

}  // namespace crashreport
