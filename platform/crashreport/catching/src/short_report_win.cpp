// The short report's Windows half (short_report_p.h): the exception code,
// and what the crashed process finds out itself: its module's base, the
// failing thread's stack walked from its context, and its threads.
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include "crashreport/fixed_text_p.h"
#include "short_report_p.h"

namespace crashreport::detail {
namespace {

const DWORD mainThread = GetCurrentThreadId();  // static initialisation runs on the main thread

// The failing thread's stack, walked from its context.
void AppendStack(char* text, std::size_t size, const CONTEXT& context) {
  Append(text, size, "\nstack              :");
#if defined(__x86_64__)
  CONTEXT c = context;
  for (int frame = 0; frame < 32 && c.Rip; ++frame) {
    Append(text, size, " ");
    AppendNumber(text, size, c.Rip, 16);
    DWORD64 base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(c.Rip, &base, nullptr);
    if (!function) {
      // A leaf function: the return address is on top of the stack.
      if (IsBadReadPtr(reinterpret_cast<void*>(c.Rsp), 8)) break;
      c.Rip = *reinterpret_cast<DWORD64*>(c.Rsp);
      c.Rsp += 8;
      continue;
    }
    void* handlerData = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, c.Rip, function, &c, &handlerData, &establisher, nullptr);
  }
#else
  // Frame pointers, which the 32-bit build keeps.
  Append(text, size, " ");
  AppendNumber(text, size, context.Eip, 16);
  DWORD frame = context.Ebp;
  for (int n = 0; n < 32 && frame && !IsBadReadPtr(reinterpret_cast<void*>(frame), 8); ++n) {
    const DWORD* slots = reinterpret_cast<const DWORD*>(frame);
    if (!slots[1]) break;
    Append(text, size, " ");
    AppendNumber(text, size, slots[1], 16);
    if (slots[0] <= frame) break;
    frame = slots[0];
  }
#endif
}

// The thread ids of this process, on a line each.
void AppendThreads(char* text, std::size_t size, const TCrashInfo& info) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    Append(text, size, "\nthread             : ");
    AppendNumber(text, size, entry.th32ThreadID, 10);
    if (static_cast<std::int32_t>(entry.th32ThreadID) == info.Tid) Append(text, size, " (failing)");
    if (entry.th32ThreadID == mainThread) Append(text, size, " (main)");
  }
  CloseHandle(snapshot);
}

}  // namespace

void AppendErrorKindLines(char* text, std::size_t size, const TCrashInfo& info) {
  Append(text, size, "\nexception code     : ");
  AppendNumber(text, size, static_cast<std::uint32_t>(info.Signal), 16);
  if (info.StackOverflow) Append(text, size, " (stack overflow)");
}

void AppendProcessLines(char* text, std::size_t size, const TCrashInfo& info, const void* context) {
  Append(text, size, "\nmodule base        : ");
  AppendNumber(text, size, reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)), 16);
  if (context) AppendStack(text, size, *static_cast<const CONTEXT*>(context));
  AppendThreads(text, size, info);
}

// The folders are the user's own (%LOCALAPPDATA%): made, not checked.
bool MakeFallbackFolder(const TPreparedReportFile& fallback) {
  static wchar_t folder[32768];
  const std::wstring& name = fallback.SystemName;
  const std::size_t end = name.find_last_of(L"\\/");
  if (end == std::wstring::npos || end + 1 > std::size(folder)) return false;
  name.copy(folder, end);
  folder[end] = L'\0';
  // Each folder on the way, from the first below the drive or share.
  for (std::size_t i = 1; i < end; ++i) {
    const bool separator = folder[i] == L'\\' || folder[i] == L'/';
    if (!separator || folder[i - 1] == L'\\' || folder[i - 1] == L':' || folder[i - 1] == L'?') continue;
    const wchar_t kept = folder[i];
    folder[i] = L'\0';
    CreateDirectoryW(folder, nullptr);
    folder[i] = kept;
  }
  CreateDirectoryW(folder, nullptr);
  const DWORD attributes = GetFileAttributesW(folder);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace crashreport::detail
