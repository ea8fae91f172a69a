/*
 * Starts the crash helper with the write end of an anonymous pipe as the handle it inherits, and
 * waits, within a bound, for that pipe to have data. StartHelperWithPipe hands the read end and
 * the process handle to the caller, which reads the pipe and closes both; WaitReadable stands in
 * for the timed read an anonymous pipe lacks.
 */
#include <cstdint>
#include <cwchar>

#include "crashreport/launch_win_p.h"

namespace crashreport::detail {

bool StartHelperWithPipe(const wchar_t* helper, const wchar_t* before, const wchar_t* after, wchar_t* command,
                         std::size_t capacity, THelperProcess* started) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::swprintf(command, capacity, L"%ls%llu%ls", before,
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(writeEnd)), after);
  // Only the pipe's end is inherited, whatever else this process has open
  // and inheritable.
  alignas(8) static char attributeBuffer[128];
  SIZE_T attributeSize = sizeof attributeBuffer;
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer);
  // If the 128-byte buffer cannot hold the list, haveList is false and the helper is created
  // without extended startup info.
  bool haveList = InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize) &&
                  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &writeEnd,
                                            sizeof writeEnd, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = haveList ? attributes : nullptr;
  PROCESS_INFORMATION process{};
  BOOL ok =
      CreateProcessW(helper, command, nullptr, nullptr, TRUE, haveList ? EXTENDED_STARTUPINFO_PRESENT : 0,
                     nullptr, nullptr, &startup.StartupInfo, &process);
  if (haveList) DeleteProcThreadAttributeList(attributes);
  // Closing this process's copy of the write end means that once the helper's copy closes, the
  // reader sees the end of the pipe instead of waiting.
  CloseHandle(writeEnd);
  if (!ok) {
    CloseHandle(readEnd);
    return false;
  }
  CloseHandle(process.hThread);
  started->Process = process.hProcess;
  started->ReadEnd = readEnd;
  return true;
}

bool WaitReadable(HANDLE readEnd, int timeoutMs) {
  // An anonymous pipe has no timed read: look until there is something.
  for (ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs > 0 ? timeoutMs : 0);;) {
    DWORD available = 0;
    // A failed peek, as when the helper has closed its end, also counts as readable, so the
    // caller's ReadFile runs and sees the end.
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) || available) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(5);
  }
}

}  // namespace crashreport::detail
