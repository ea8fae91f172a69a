// The reporter's Windows side (reporter_platform_p.h).
#include <windows.h>

#include "crashreport/record_report_p.h"
#include "reporter_platform_p.h"

namespace crashreport::detail {
namespace {

DWORD mainThread = GetCurrentThreadId();  // static initialisation runs on the main thread

}  // namespace

TClock StartClock() {
  ULONGLONG ms = GetTickCount64();
  TClock started{};
  started.tv_sec = static_cast<time_t>(ms / 1000);
  started.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  return started;
}

void NoteCallingThread(TCrashInfo& record) {
  record.Pid = static_cast<std::int32_t>(GetCurrentProcessId());
  record.Tid = static_cast<std::int32_t>(GetCurrentThreadId());
  record.MainThread = GetCurrentThreadId() == mainThread;
  // GetThreadDescription is there from Windows 10 1607 on.
  using TGetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static auto get = reinterpret_cast<TGetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "GetThreadDescription")));
  PWSTR name = nullptr;
  if (get && SUCCEEDED(get(GetCurrentThread(), &name)) && name) {
    WideCharToMultiByte(CP_UTF8, 0, name, -1, record.ThreadName, sizeof record.ThreadName, nullptr, nullptr);
    record.ThreadName[sizeof record.ThreadName - 1] = '\0';
    LocalFree(name);
  }
}

std::vector<std::uint64_t> CallerStack() {
  void* frames[64];
  USHORT count = RtlCaptureStackBackTrace(2, 64, frames, nullptr);
  std::vector<std::uint64_t> pcs;
  // Wine's walk goes on past the thread's first frame: what follows a null
  // return address is not the stack's.
  for (USHORT i = 0; i < count && frames[i]; ++i) pcs.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  return pcs;
}

std::string ReportInProcess(const TCrashInfo& record, const std::string& executable, const TClock& started,
                            const std::string& note) {
  std::vector<int> held;
  return ReportOfRecord(record, static_cast<int>(GetCurrentProcessId()), GetCurrentProcess(), executable,
                        false, started, &held, note);
}

}  // namespace crashreport::detail
