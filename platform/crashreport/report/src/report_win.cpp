// The report's header facts about a process on Windows.
#include <cstdio>
#include <cstdlib>

#include "classlib/windows.h"
#include "crashreport/report.h"
#include "crashreport/system_text_win_p.h"
#include "threads_win_p.h"

namespace crashreport {
namespace {

// "2026-12-11 09:24:30 +0100": local time and its distance from UTC, which
// the zone's bias gives the other way round (UTC = local + bias).
std::string LocalTimeWithZone() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  TIME_ZONE_INFORMATION zone{};
  DWORD which = GetTimeZoneInformation(&zone);
  long bias = zone.Bias;
  // The bias of the period now in effect is added, daylight or standard; when the zone cannot be
  // read, the offset shown is +0000.
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  if (which == TIME_ZONE_ID_INVALID) bias = 0;
  // Bias counts minutes from local time to UTC, so the offset east of UTC is its negative. For
  // example, Bias -60 with a StandardBias of 0 gives east 60, shown as "+0100"; a DaylightBias of
  // -60 makes it "+0200".
  long east = -bias;
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u %c%02ld%02ld", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond, east < 0 ? '-' : '+',
                std::labs(east) / 60, std::labs(east) % 60);
  return text;
}

}  // namespace

TReportHeader DescribeProcess(int pid) {
  TReportHeader h;
  h.DateTime = LocalTimeWithZone();
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 64];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 64;
  // The DNS host name is tried first. The size is reset before the plain computer-name call
  // because the failed first call may have changed it.
  if (GetComputerNameExW(ComputerNameDnsHostname, computer, &size) ||
      (size = MAX_COMPUTERNAME_LENGTH + 64, GetComputerNameW(computer, &size)))
    h.Computer = classlib::Narrow(computer);
  h.System = detail::WindowsVersion();
  h.Pid = pid;
  // User and executable path are filled only when the process can be opened for limited queries,
  // and the handle is closed right after.
  if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))) {
    h.User = detail::ProcessUser(process);
    h.Executable = detail::ProcessPath(process);
    CloseHandle(process);
  }
  return h;
}

std::string DescribeThread(int pid, int tid, std::string_view name) {
  std::string shown(name);
  if (shown.empty()) shown = detail::ThreadName(tid);
  // A Windows thread id never equals the process id, so the main thread is the one MainThreadOf
  // picks as created first.
  return std::string(detail::MainThreadOf(pid) == tid ? "main thread" : "thread") + " (tid " +
         std::to_string(tid) + (shown.empty() ? "" : ", " + shown) + ")";
}

}  // namespace crashreport
