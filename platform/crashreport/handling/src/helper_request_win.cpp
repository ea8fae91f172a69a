// The reporter asks quorvik-crashhelper.exe --collect for a report and reads
// it from a pipe, within a bound.
#include <algorithm>
#include <cstdio>
#include <string>

#include "classlib/windows.h"
#include "crashreport/helper_protocol_p.h"
#include "crashreport/launch_win_p.h"
#include "helper_request_p.h"

namespace crashreport::detail {
TRequestResult RequestReport(const std::string& helperPath, const std::string& executable,
                             const TCrashInfo& record, int timeoutMs, const std::function<void()>& onSlow) {
  TRequestResult result;
  std::wstring helper = classlib::Wide(helperPath);
  wchar_t head[96];
  // The command is split around the pipe handle: StartHelperWithPipe puts the write end's numeric
  // value between before and after, since that handle exists only once the pipe is made.
  std::swprintf(head, std::size(head), L" --collect --pid %lu --info %llx --pipe ", GetCurrentProcessId(),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&record)));
  std::wstring before = L"\"" + classlib::Wide(helperPath) + L"\"" + head;
  std::wstring after = L" --exe \"" + classlib::Wide(executable) + L"\"";
  // Room for both halves plus 32 characters for the handle's decimal digits and the terminator.
  std::wstring command(before.size() + after.size() + 32, L'\0');
  THelperProcess started;
  if (!StartHelperWithPipe(helper.c_str(), before.c_str(), after.c_str(), command.data(), command.size(),
                           &started)) {
    result.Error =
        "cannot start the crash helper " + helperPath + ": error " + std::to_string(GetLastError());
    return result;
  }
  bool slowCalled = false, ended = false;
  const ULONGLONG start = GetTickCount64();
  char buffer[65536];
  for (;;) {
    int elapsed = static_cast<int>(GetTickCount64() - start);
    if (elapsed >= timeoutMs) break;
    int wait = timeoutMs - elapsed;
    // Until onSlow has run, the wait is capped at what is left of kWaitBoxDelayMs, so the slow
    // callback fires on time.
    if (onSlow && !slowCalled) wait = std::max(0, std::min(wait, kWaitBoxDelayMs - elapsed));
    if (!WaitReadable(started.ReadEnd, wait)) {
      if (onSlow && !slowCalled && GetTickCount64() - start >= static_cast<ULONGLONG>(kWaitBoxDelayMs)) {
        slowCalled = true;
        onSlow();
      }
      continue;
    }
    DWORD n = 0;
    if (!ReadFile(started.ReadEnd, buffer, sizeof buffer, &n, nullptr) || n == 0) {
      // A broken pipe or a zero-byte read means the helper closed its write end, the normal
      // finish; any other read failure leaves ended false.
      ended = GetLastError() == ERROR_BROKEN_PIPE || n == 0;
      break;
    }
    result.Report.append(buffer, n);
  }
  CloseHandle(started.ReadEnd);
  DWORD status = 1;
  // A helper that finished gets one second to exit before it is terminated; one that never
  // finished is terminated at once.
  if (!ended || WaitForSingleObject(started.Process, 1000) != WAIT_OBJECT_0)
    TerminateProcess(started.Process, 1);
  bool ok = ended && GetExitCodeProcess(started.Process, &status) && status == 0;
  CloseHandle(started.Process);
  if (!ended)
    result.Error = "the crash helper did not answer within " + std::to_string(timeoutMs) + " ms";
  else if (!ok || result.Report.empty())
    result.Error = "the crash helper could not read the process";
  result.Ok = ok && !result.Report.empty();
  if (!result.Ok) result.Report.clear();
  return result;
}

}  // namespace crashreport::detail
