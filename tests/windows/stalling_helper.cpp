// A stand-in for quorvik-crashhelper.exe that saves the crash's report and
// then stalls, never answering the crashed process: the crashed process
// must end it after its bound, find the report saved, write no second one,
// and bring the box itself. Takes the helper's fatal command line
// (--pid <pid> --info <hex address> --pipe <handle> --file <report file>
// --exe <program> [--cmdline <hex address>]).
#include <cstdlib>
#include <cstring>
#include <string>

#include "classlib/windows.h"
// after windows.h, which it needs
#include <shellapi.h>

#include "crashreport/crash_info_p.h"
#include "crashreport/report.h"
#include "crashreport/report_file.h"

int main() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  DWORD pid = 0;
  std::uint64_t info = 0;
  std::string file;
  for (int i = 1; arguments && i + 1 < count; i += 2) {
    const std::string key = classlib::Narrow(arguments[i]), value = classlib::Narrow(arguments[i + 1]);
    if (key == "--pid") pid = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    if (key == "--info") info = std::strtoull(value.c_str(), nullptr, 16);
    if (key == "--file") file = value;
  }
  HANDLE process = OpenProcess(PROCESS_VM_READ, FALSE, pid);
  crashreport::detail::TCrashInfo record{};
  SIZE_T read = 0;
  if (!process ||
      !ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(info)), &record,
                         sizeof record, &read) ||
      read != sizeof record)
    return 1;
  record.CrashId[sizeof record.CrashId - 1] = '\0';
  const std::string report =
      "the stand-in helper's report\n" + std::string(crashreport::kCrashIdLabel) + record.CrashId + "\n";
  if (!crashreport::AppendReport(file, report, 1 << 20).Ok) return 1;
  Sleep(INFINITE);
}
