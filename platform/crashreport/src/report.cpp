/*
 * Builds the plain-text head of a crash report. DescribeProcess gathers the time, host, system,
 * owning user and executable from the system and /proc, and DescribeThread names a thread.
 * FormatReport writes these as aligned "name : value" lines followed by the stack section. Fields
 * that cannot be read stay empty.
 */
#include "crashreport/report.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace crashreport {
namespace {

// Pads or cuts the name to 19 columns so the colons line up: "process id" gets 9 spaces before ":
// ".
std::string Line(std::string_view name, std::string_view value) {
  std::string line(name);
  line.resize(19, ' ');
  line += ": ";
  line += value;
  line += '\n';
  return line;
}

}  // namespace

// The time is taken when this runs, in local time with its UTC offset. The user is the owner of
// /proc/<pid>, or "uid <n>" when that uid has no name. When /proc/<pid> is gone, User and
// Executable stay empty.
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
  // readlink does not terminate the buffer, so the length comes from n.
  ssize_t n = ::readlink((proc + "/exe").c_str(), buffer, sizeof buffer - 1);
  if (n > 0) h.Executable.assign(buffer, static_cast<std::size_t>(n));
  return h;
}

// A given name wins over the comm file, e.g. "main thread (tid 1234, app)" when tid equals pid, or
// "thread (tid 1240)" with no name.
std::string DescribeThread(int pid, int tid, std::string_view name) {
  std::string comm(name);
  if (comm.empty()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    std::getline(in, comm);
  }
  return std::string(pid == tid ? "main thread" : "thread") + " (tid " + std::to_string(tid) +
         (comm.empty() ? "" : ", " + comm) + ")";
}

// The address is written as 0x and 16 zero-padded hex digits. Crash id, handler and note appear
// only when set, and an empty version shows as "unknown".
std::string FormatReport(const TReportHeader& h, std::string_view stackTitle,
                         const std::vector<TFrame>& stack) {
  char address[32];
  std::snprintf(address, sizeof address, "0x%016" PRIx64, h.Address);
  std::string out;
  out += Line("date/time", h.DateTime);
  out += Line("computer name", h.Computer);
  out += Line("user name", h.User);
  out += Line("operating system", h.System);
  out += Line("process id", std::to_string(h.Pid));
  if (!h.CrashId.empty()) out += Line("crash id", h.CrashId);
  out += Line("executable", h.Executable);
  out += Line("version", h.Version.empty() ? "unknown" : h.Version);
  out += Line("exception class", h.ErrorClass);
  out += Line("exception message", h.Message);
  out += Line("exception address", address);
  out += Line("thread", h.Thread);
  if (!h.Handler.empty()) out += Line("handler", h.Handler);
  if (!h.Note.empty()) out += Line("note", h.Note);
  out += '\n';
  out += stackTitle;
  out += ":\n";
  out += stack.empty() ? " (no stack)\n" : FormatFrames(stack);
  return out;
}

}  // namespace crashreport
