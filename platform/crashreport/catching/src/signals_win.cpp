// The fatal side of the crash reporter on Windows: the unhandled-exception
// filter (access violation, division by zero, illegal instruction, stack
// overflow, RaiseException, on every thread), abort and the C runtime's
// invalid-parameter and pure-call handlers; and the vectored handler that
// turns a hardware fault inside an event handler on the main thread into an
// exception of errors.h.
//
// A fault becomes an exception by a detour, not by throwing from the handler:
// the handler pushes a return address just past the faulting instruction
// onto the faulting thread's stack, points the instruction pointer at
// FaultTrampoline and lets the thread go on. The trampoline then throws as
// if the faulting instruction had called it, so the unwinder walks from a
// frame with unwind information of its own into the faulting function (code
// linked with the crash reporter is compiled with -fnon-call-exceptions, so
// a trapping instruction belongs to its call-site table), and the system's
// exception dispatcher is not on the stack at all.
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "classlib/dispatch.h"
#include "classlib/windows.h"
#include "crashreport/cpu_context_win_p.h"
#include "crashreport/crash_info_p.h"
#include "crashreport/errors.h"
#include "crashreport/signals_p.h"
#include "crashreport/throw_site_p.h"
#include "helper_start_win_p.h"

namespace crashreport::detail {
namespace {

constexpr DWORD kGccThrowMask = 0x20ffffff;  // C++ exceptions of the GCC runtime: 0x20474343 and kin
constexpr DWORD kGccMagic = 0x20474343;
constexpr DWORD kAbortCode = 0x40000015;  // STATUS_FATAL_APP_EXIT
constexpr ULONG kStackGuarantee = 64 * 1024;

TCrashInfo crashInfo;
bool installed = false;
PVOID vectoredHandler = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
void (*previousAbort)(int) = nullptr;
_invalid_parameter_handler previousInvalidParameter = nullptr;
_purecall_handler previousPurecall = nullptr;
DWORD mainThread = 0;
std::uintptr_t imageStart = 0, imageEnd = 0;
volatile LONG claimedBy = 0;  // the thread whose crash is being reported
volatile LONG faultInFlight = 0;

// Made at installation: nothing on the fatal path allocates.
std::wstring helperPath, reportPath, fallbackPath, executable, appName;
std::wstring helperCommand;  // the helper's command line up to the pipe's handle
std::wstring helperTail;     // and after it

// The fault the trampoline throws (main thread only).
struct TPendingFault {
  DWORD Code;
  std::uintptr_t Pc;
  std::uintptr_t Address;
  int Access;  // 0 read, 1 write, 8 execute
  TFaultRegisters Registers;
} pending;

void FormatUnsigned(wchar_t* out, std::size_t size, unsigned long long value, int base) {
  wchar_t digits[24];
  int n = 0;
  do {
    int d = static_cast<int>(value % static_cast<unsigned>(base));
    digits[n++] = static_cast<wchar_t>(d < 10 ? L'0' + d : L'a' + d - 10);
    value /= static_cast<unsigned>(base);
  } while (value && n < 24);
  std::size_t i = 0;
  if (base == 16 && size > 2) {
    out[i++] = L'0';
    out[i++] = L'x';
  }
  while (n > 0 && i + 1 < size) out[i++] = digits[--n];
  out[i] = L'\0';
}

void Append(char* buffer, std::size_t size, const char* text) {
  std::size_t used = std::strlen(buffer);
  while (*text && used + 1 < size) buffer[used++] = *text++;
  buffer[used] = '\0';
}

void AppendNumber(char* buffer, std::size_t size, unsigned long long value, int base) {
  wchar_t wide[24];
  FormatUnsigned(wide, 24, value, base);
  char narrow[24];
  int i = 0;
  for (; wide[i] && i < 23; ++i) narrow[i] = static_cast<char>(wide[i]);
  narrow[i] = '\0';
  Append(buffer, size, narrow);
}

void AppendWide(char* buffer, std::size_t size, const std::wstring& text) {
  char utf8[MAX_PATH * 3];
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
  if (n > 0) Append(buffer, size, utf8);
}

// The registers of context in the record's order (crash_info_p.h).
void CopyRegisters(const CONTEXT& c, std::uint64_t* regs, std::uint64_t& flags) {
  const TCpuState cpu = CpuStateFrom(c);
  std::copy(cpu.Regs, cpu.Regs + kDwarfRegs, regs);
  flags = cpu.Flags;
}

std::uintptr_t PcOf(const CONTEXT& c) {
#if defined(__x86_64__)
  return c.Rip;
#else
  return c.Eip;
#endif
}

// The record's pc slot: rip on x86-64, eip (index 8) on i686.
constexpr int kPcSlot = sizeof(void*) == 8 ? 16 : 8;

bool IsFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return true;
    default:
      return false;
  }
}

void FillRecord(const EXCEPTION_RECORD* record, const CONTEXT* context) {
  TCrashInfo& info = crashInfo;
  info.Pid = static_cast<std::int32_t>(GetCurrentProcessId());
  info.Tid = static_cast<std::int32_t>(GetCurrentThreadId());
  info.SenderPid = info.Pid;
  info.MainThread = GetCurrentThreadId() == mainThread;
  info.Signal = static_cast<std::int32_t>(record ? record->ExceptionCode : kAbortCode);
  info.Code = 0;
  info.FaultAddress = 0;
  if (record && record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    info.Code = static_cast<std::int32_t>(record->ExceptionInformation[0]);
    info.FaultAddress = record->ExceptionInformation[1];
  }
  info.StackOverflow = record && record->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
  if (context) {
    CopyRegisters(*context, info.Regs, info.Flags);
    info.HaveRegs = 1;
  }
  info.Kind = kFatalCrash;
}

// --- the fault that becomes an exception ------------------------------------

[[noreturn]] void ThrowPending() {
  TPendingFault f = pending;
  InterlockedExchange(&faultInFlight, 0);
  NoteFaultPc(f.Pc);
  char message[160];
  if (f.Code == EXCEPTION_INT_DIVIDE_BY_ZERO || f.Code == EXCEPTION_INT_OVERFLOW) {
    std::snprintf(message, sizeof message, "Integer %s at address %#zx.",
                  f.Code == EXCEPTION_INT_OVERFLOW ? "overflow" : "division by zero", f.Pc);
    throw EDivByZero(message, static_cast<int>(f.Code), f.Address, f.Pc, f.Registers);
  }
  if (f.Code != EXCEPTION_ACCESS_VIOLATION) {
    std::snprintf(message, sizeof message, "%s instruction at address %#zx.",
                  f.Code == EXCEPTION_PRIV_INSTRUCTION ? "Privileged" : "Illegal", f.Pc);
    throw EIllegalInstruction(message, static_cast<int>(f.Code), f.Address, f.Pc, f.Registers);
  }
  const char* access = f.Access == 1 ? "Write" : f.Access == 8 ? "Execution" : "Read";
  std::snprintf(message, sizeof message, "Access violation at address %#zx. %s of address %#zx.", f.Pc,
                access, f.Address);
  throw EAccessViolation(message, static_cast<int>(f.Code), f.Address, f.Pc, f.Registers);
}

}  // namespace
}  // namespace crashreport::detail

extern "C" [[noreturn]] void QuorvikThrowPendingFault() { crashreport::detail::ThrowPending(); }
extern "C" void QuorvikFaultTrampoline();

// Entered as if the faulting instruction had called it: the return address
// on the stack lies just past that instruction. Its own frame has unwind
// information and leaves the faulting frame's stack (and the home space
// above the return address, which a leaf function may be using) untouched.
// The stack pointer at a fault need not have the alignment a call gives (a
// leaf function without a frame faults with it off by one slot): the frame
// pointer keeps the way back, and the stack is aligned below it.
#if defined(__x86_64__)
asm(R"(
  .text
  .globl QuorvikFaultTrampoline
  .def QuorvikFaultTrampoline; .scl 2; .type 32; .endef
  .seh_proc QuorvikFaultTrampoline
QuorvikFaultTrampoline:
  push %rbp
  .seh_pushreg %rbp
  mov %rsp, %rbp
  .seh_setframe %rbp, 0
  .seh_endprologue
  and $-16, %rsp
  sub $32, %rsp
  call QuorvikThrowPendingFault
  int3
  .seh_endproc
)");
#else
asm(R"(
  .text
  .globl _QuorvikFaultTrampoline
  .def _QuorvikFaultTrampoline; .scl 2; .type 32; .endef
_QuorvikFaultTrampoline:
  .cfi_startproc
  push %ebp
  .cfi_def_cfa_offset 8
  .cfi_offset %ebp, -8
  mov %esp, %ebp
  .cfi_def_cfa_register %ebp
  and $-16, %esp
  call _QuorvikThrowPendingFault
  int3
  .cfi_endproc
)");
#endif

namespace crashreport::detail {
namespace {

// First in line for every exception of the process: takes a hardware fault
// of the program's own code while the main thread runs an event handler, and
// leaves everything else (C++ exceptions, faults the system's code handles
// itself, other threads) to its way.
bool IsReserveTouched(const EXCEPTION_RECORD* record);
[[noreturn]] void ReportStackOverflow(const EXCEPTION_RECORD& record, const CONTEXT& context);

LONG CALLBACK OnVectored(EXCEPTION_POINTERS* ep) {
  const EXCEPTION_RECORD* record = ep->ExceptionRecord;
  CONTEXT* c = ep->ContextRecord;
  // A stack overflow is reported here, first: the unhandled-exception
  // filter does not see one inside a window procedure, where the system's
  // call of the procedure swallows exceptions (Wine does as 64-bit Windows).
  if (record->ExceptionCode == EXCEPTION_STACK_OVERFLOW) ReportStackOverflow(*record, *c);
  if (IsReserveTouched(record)) {
    EXCEPTION_RECORD overflow = *record;
    overflow.ExceptionCode = EXCEPTION_STACK_OVERFLOW;
    ReportStackOverflow(overflow, *c);
  }
  if (!IsFault(record->ExceptionCode) || GetCurrentThreadId() != mainThread || !classlib::InDispatch())
    return EXCEPTION_CONTINUE_SEARCH;
  std::uintptr_t pc = PcOf(*c);
  if (pc < imageStart || pc >= imageEnd) return EXCEPTION_CONTINUE_SEARCH;
  // A second fault on the way to the throw is fatal.
  if (InterlockedExchange(&faultInFlight, 1) != 0) return EXCEPTION_CONTINUE_SEARCH;
  FillRecord(record, c);
  pending.Code = record->ExceptionCode;
  pending.Pc = pc;
  pending.Access = static_cast<int>(crashInfo.Code);
  pending.Address = static_cast<std::uintptr_t>(crashInfo.FaultAddress);
  std::copy(crashInfo.Regs, crashInfo.Regs + kDwarfRegs, pending.Registers.begin());
  pending.Registers[kDwarfRegs] = crashInfo.Flags;
#if defined(__x86_64__)
  c->Rsp -= 8;
  *reinterpret_cast<DWORD64*>(c->Rsp) = pc + 1;
  c->Rip = reinterpret_cast<DWORD64>(&QuorvikFaultTrampoline);
#else
  c->Esp -= 4;
  *reinterpret_cast<DWORD*>(c->Esp) = static_cast<DWORD>(pc + 1);
  c->Eip = reinterpret_cast<DWORD>(&QuorvikFaultTrampoline);
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

// --- the fatal path --------------------------------------------------------

enum class THelperResult { NotStarted, Failed, Saved, NotSaved };

THelperResult RunHelper() {
  if (helperPath.empty() || GetFileAttributesW(helperPath.c_str()) == INVALID_FILE_ATTRIBUTES)
    return THelperResult::NotStarted;
  static wchar_t command[6 * MAX_PATH];
  THelperProcess helper;
  if (!StartHelperWithPipe(helperPath.c_str(), helperCommand.c_str(), helperTail.c_str(), command,
                           std::size(command), &helper))
    return THelperResult::NotStarted;
  THelperResult result = THelperResult::Failed;
  char c = 0;
  DWORD n = 0;
  if (WaitReadable(helper.ReadEnd, kHelperAnswerMs) && ReadFile(helper.ReadEnd, &c, 1, &n, nullptr) && n == 1)
    result = c == 'd' ? THelperResult::Saved : c == 'n' ? THelperResult::NotSaved : THelperResult::Failed;
  CloseHandle(helper.ReadEnd);
  // One that did not answer is ended, which lets go of the threads it paused.
  if (result == THelperResult::Failed) TerminateProcess(helper.Process, 1);
  CloseHandle(helper.Process);
  return result;
}

char minimalText[8192];
char minimal[8192 + 128];

// The report file opened for appending under its lock (LockFileEx, waited
// for at most kReportLockMs), or INVALID_HANDLE_VALUE.
HANDLE OpenForAppend(const std::wstring& path) {
  if (path.empty()) return INVALID_HANDLE_VALUE;
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  for (ULONGLONG deadline = GetTickCount64() + kReportLockMs;;) {
    OVERLAPPED whole{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
      return file;
    if (GetTickCount64() >= deadline) break;
    Sleep(20);
  }
  CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

// The thread ids of this process, on a line.
void AppendThreads(char* text, std::size_t size) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    Append(text, size, "\nthread             : ");
    AppendNumber(text, size, entry.th32ThreadID, 10);
    if (static_cast<std::int32_t>(entry.th32ThreadID) == crashInfo.Tid) Append(text, size, " (failing)");
    if (entry.th32ThreadID == mainThread) Append(text, size, " (main)");
  }
  CloseHandle(snapshot);
}

// The failing thread's stack, walked here from the record's registers.
void AppendStack(char* text, std::size_t size, const CONTEXT* context) {
  if (!context) return;
  Append(text, size, "\nstack              :");
#if defined(__x86_64__)
  CONTEXT c = *context;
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
  Append(text, size, " ");
  AppendNumber(text, size, PcOf(*context), 16);
#endif
}

// The report this process makes itself when the helper did not save one:
// no allocation. Returns the path written, or nullptr.
const wchar_t* WriteMinimalReport(const CONTEXT* context, const char* why) {
  char* text = minimalText;
  constexpr std::size_t kSize = sizeof minimalText;
  text[0] = '\0';
  Append(text, kSize, "The crash helper could not save a report (");
  Append(text, kSize, why);
  Append(text, kSize, "); this report holds what the crashed process knew.\n");
  Append(text, kSize, "process id         : ");
  AppendNumber(text, kSize, static_cast<unsigned>(crashInfo.Pid), 10);
  Append(text, kSize, "\ncrash id           : ");
  Append(text, kSize, crashInfo.CrashId);
  Append(text, kSize, "\nexecutable         : ");
  AppendWide(text, kSize, executable);
  Append(text, kSize, "\nversion            : ");
  Append(text, kSize, crashInfo.Version);
  Append(text, kSize, "\nexception code     : ");
  AppendNumber(text, kSize, static_cast<std::uint32_t>(crashInfo.Signal), 16);
  if (crashInfo.StackOverflow) Append(text, kSize, " (stack overflow)");
  Append(text, kSize, "\nexception address  : ");
  AppendNumber(text, kSize, crashInfo.Regs[kPcSlot], 16);
  if (crashInfo.Signal == static_cast<std::int32_t>(EXCEPTION_ACCESS_VIOLATION)) {
    Append(text, kSize, crashInfo.Code == 1 ? "\nwrite of address   : " : "\nread of address    : ");
    AppendNumber(text, kSize, crashInfo.FaultAddress, 16);
  }
  Append(text, kSize, "\nmodule base        : ");
  AppendNumber(text, kSize, imageStart, 16);
  if (crashInfo.HaveException) {
    Append(text, kSize, "\nexception class    : ");
    Append(text, kSize, crashInfo.ErrorClass);
    Append(text, kSize, "\nexception message  : ");
    Append(text, kSize, crashInfo.Message);
  }
  AppendStack(text, kSize, context);
  AppendThreads(text, kSize);
  Append(text, kSize, "\n");
  minimal[0] = '\0';
  Append(minimal, sizeof minimal, "======== bug report begin, ");
  AppendNumber(minimal, sizeof minimal, std::strlen(text), 10);
  Append(minimal, sizeof minimal, " bytes ========\n");
  Append(minimal, sizeof minimal, text);
  Append(minimal, sizeof minimal, "======== bug report end ========\n");
  // The file is text: lines end as the report file's other reports do.
  const wchar_t* path = reportPath.c_str();
  HANDLE file = OpenForAppend(reportPath);
  if (file == INVALID_HANDLE_VALUE && !fallbackPath.empty()) {
    std::wstring folder = fallbackPath.substr(0, fallbackPath.find_last_of(L"\\/"));
    CreateDirectoryW(folder.substr(0, folder.find_last_of(L"\\/")).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    file = OpenForAppend(fallbackPath);
    path = fallbackPath.c_str();
  }
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  DWORD size = static_cast<DWORD>(std::strlen(minimal)), written = 0;
  BOOL ok = WriteFile(file, minimal, size, &written, nullptr) && written == size;
  FlushFileBuffers(file);
  CloseHandle(file);
  return ok ? path : nullptr;
}

TFatalBox fatalBox = nullptr;

// The crash is claimed and the record filled: have it reported, then end.
[[noreturn]] void ReportAndDie(DWORD code, const CONTEXT* context) {
  char number[24] = "";
  AppendNumber(number, sizeof number, static_cast<unsigned>(crashInfo.Pid), 10);
  CopyText(crashInfo.CrashId, sizeof crashInfo.CrashId, number);
  Append(crashInfo.CrashId, sizeof crashInfo.CrashId, "-");
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  number[0] = '\0';
  AppendNumber(number, sizeof number, (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime,
               10);
  Append(crashInfo.CrashId, sizeof crashInfo.CrashId, number);
  THelperResult helper = RunHelper();
  if (helper != THelperResult::Saved) {
    const char* why = helper == THelperResult::NotStarted ? "it could not be started"
                      : helper == THelperResult::NotSaved ? "it could not save it"
                                                          : "it did not answer in time";
    const wchar_t* savedTo = WriteMinimalReport(context, why);
    if (helper == THelperResult::NotStarted && fatalBox) fatalBox(crashInfo, minimalText, savedTo);
  }
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), code);
  for (;;) Sleep(INFINITE);
}

// Claims the crash for the calling thread: a second crash on another thread
// waits for the first one's end; a second crash on the same thread (the
// fatal path failing) ends the process at once.
void Claim(DWORD code) {
  LONG self = static_cast<LONG>(GetCurrentThreadId());
  LONG owner = InterlockedCompareExchange(&claimedBy, self, 0);
  if (owner == self) TerminateProcess(GetCurrentProcess(), code);
  if (owner != 0) Sleep(INFINITE);
}

struct TOverflow {
  EXCEPTION_RECORD Record;
  CONTEXT Context;
};

DWORD WINAPI ReportOverflow(void* data) {
  auto* overflow = static_cast<TOverflow*>(data);
  ReportAndDie(overflow->Record.ExceptionCode, &overflow->Context);
}

LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* ep) {
  const EXCEPTION_RECORD* record = ep->ExceptionRecord;
  // A C++ exception nothing caught: the runtime goes on to std::terminate
  // when this returns (as the C runtime's own filter lets it).
  if ((record->ExceptionCode & kGccThrowMask) == kGccMagic &&
      !(record->ExceptionFlags & EXCEPTION_NONCONTINUABLE))
    return EXCEPTION_CONTINUE_EXECUTION;
  if (record->ExceptionCode == EXCEPTION_STACK_OVERFLOW) ReportStackOverflow(*record, *ep->ContextRecord);
  Claim(record->ExceptionCode);
  FillRecord(record, ep->ContextRecord);
  ReportAndDie(record->ExceptionCode, ep->ContextRecord);
}

// What is left of the stack may not carry the report: a thread of its own
// does.
void ReportStackOverflow(const EXCEPTION_RECORD& record, const CONTEXT& context) {
  Claim(record.ExceptionCode);
  FillRecord(&record, &context);
  static TOverflow overflow;
  overflow.Record = record;
  overflow.Context = context;
  HANDLE worker = CreateThread(nullptr, 256 * 1024, ReportOverflow, &overflow, 0, nullptr);
  if (worker) WaitForSingleObject(worker, INFINITE);
  TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
  for (;;) Sleep(INFINITE);
}

// abort(), and std::terminate after the module noted the exception.
[[noreturn]] void FatalHere(const char* errorClass, const char* message) {
  Claim(kAbortCode);
  CONTEXT context{};
  RtlCaptureContext(&context);
  FillRecord(nullptr, &context);
  if (!crashInfo.HaveException) {
    CopyText(crashInfo.ErrorClass, sizeof crashInfo.ErrorClass, errorClass);
    CopyText(crashInfo.Message, sizeof crashInfo.Message, message);
    crashInfo.HaveException = 1;
  }
  ReportAndDie(kAbortCode, &context);
}

void OnAbort(int) { FatalHere("EAbort", "abort() was called."); }

void OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, std::uintptr_t) {
  FatalHere("EInvalidParameter", "A function of the C runtime was called with an invalid parameter.");
}

void OnPurecall() { FatalHere("EPureCall", "A pure virtual function was called."); }

// The allocation the stack of the calling thread lies in.
void* StackAllocation() {
  MEMORY_BASIC_INFORMATION here{};
  VirtualQuery(&here, &here, sizeof here);
  return here.AllocationBase;
}

// Every thread keeps a reserve at the bottom of its stack for the report of
// its stack overflow. The system keeps one (SetThreadStackGuarantee), but
// Wine raises the overflow only at the stack's last page, where its own
// exception dispatch has no room left: a guard page of the reporter's own,
// kStackGuarantee above the bottom, tells of the overflow while there is
// room. (Windows grows a stack through that page as through its own.)
void KeepStackReserve() {
  ULONG guarantee = kStackGuarantee;
  SetThreadStackGuarantee(&guarantee);
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  char* bottom = static_cast<char*>(StackAllocation());
  char* reserve = bottom + kStackGuarantee + 2 * system.dwPageSize;
  MEMORY_BASIC_INFORMATION page{};
  if (VirtualQuery(reserve, &page, sizeof page) && page.State == MEM_COMMIT && (char*)&page > reserve + 65536)
    VirtualAlloc(reserve, system.dwPageSize, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD);
}

// Whether record is a thread's reserve being touched: its stack overflowing.
bool IsReserveTouched(const EXCEPTION_RECORD* record) {
  if (record->ExceptionCode != STATUS_GUARD_PAGE_VIOLATION || record->NumberParameters < 2) return false;
  MEMORY_BASIC_INFORMATION page{};
  return VirtualQuery(reinterpret_cast<void*>(record->ExceptionInformation[1]), &page, sizeof page) &&
         page.AllocationBase == StackAllocation();
}

// Every thread keeps a reserve below its stack for the filter of its stack
// overflow; the main thread gets it at installation, the others as they
// start (the TLS callback below).
void NTAPI OnThreadStart(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH && installed) KeepStackReserve();
}

}  // namespace
}  // namespace crashreport::detail

extern "C" {
// Called by the loader for every thread that starts (the image's TLS
// directory lists it).
[[gnu::section(".CRT$XLC"), gnu::used]] const PIMAGE_TLS_CALLBACK quorvikCrashreportThreadStart =
    crashreport::detail::OnThreadStart;
}

namespace crashreport::detail {

TCrashInfo& CrashInfo() { return crashInfo; }

void CopyText(char* to, std::size_t size, const char* text) {
  if (!size) return;
  std::size_t n = 0;
  while (text && text[n] && n + 1 < size) {
    to[n] = text[n];
    ++n;
  }
  to[n] = '\0';
}

void SetFatalBox(TFatalBox box) { fatalBox = box; }

bool InstallSignalHandlers(const TSignalConfig& config) {
  if (installed) return true;
  mainThread = GetCurrentThreadId();
  HMODULE image = GetModuleHandleW(nullptr);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(image) + dos->e_lfanew);
  imageStart = reinterpret_cast<std::uintptr_t>(image);
  imageEnd = imageStart + nt->OptionalHeader.SizeOfImage;
  helperPath = classlib::Wide(config.HelperPath);
  reportPath = classlib::Wide(config.ReportPath);
  fallbackPath = classlib::Wide(config.FallbackPath);
  executable = classlib::Wide(config.Executable);
  appName = classlib::Wide(config.AppName);
  std::memcpy(crashInfo.Magic, kCrashInfoMagic, sizeof crashInfo.Magic);
  crashInfo.Pid = static_cast<std::int32_t>(GetCurrentProcessId());
  wchar_t number[24];
  helperCommand = L"\"" + helperPath + L"\" --pid ";
  FormatUnsigned(number, std::size(number), GetCurrentProcessId(), 10);
  helperCommand += number;
  helperCommand += L" --info ";
  FormatUnsigned(number, std::size(number), reinterpret_cast<std::uintptr_t>(&crashInfo), 16);
  helperCommand += number;
  helperCommand += L" --pipe ";
  helperTail = L" --file \"" + reportPath + L"\" --exe \"" + executable + L"\" --cmdline ";
  // A restart has the arguments this process was started with.
  FormatUnsigned(number, std::size(number), reinterpret_cast<std::uintptr_t>(GetCommandLineW()), 16);
  helperTail += number;

  vectoredHandler = AddVectoredExceptionHandler(1, OnVectored);
  if (!vectoredHandler) return false;
  previousFilter = SetUnhandledExceptionFilter(OnUnhandled);
  previousAbort = std::signal(SIGABRT, OnAbort);
  previousInvalidParameter = _set_invalid_parameter_handler(OnInvalidParameter);
  previousPurecall = _set_purecall_handler(OnPurecall);
  KeepStackReserve();
  // The unwinder's first use loads and allocates: done now, not in a fault.
  WarmUpThrowCapture();
  installed = true;
  return true;
}

void UninstallSignalHandlers() {
  if (!installed) return;
  RemoveVectoredExceptionHandler(vectoredHandler);
  SetUnhandledExceptionFilter(previousFilter);
  std::signal(SIGABRT, previousAbort);
  _set_invalid_parameter_handler(previousInvalidParameter);
  _set_purecall_handler(previousPurecall);
  installed = false;
}

void SetStandbyBox(int) {}

// The handling of an error in an event handler runs without a watchdog on
// Windows (see signals_p.h).
void ArmWatchdog() {}
void DisarmWatchdog() {}

void FaultExceptionEnded() {}

void EnsureAltStack() {}

}  // namespace crashreport::detail

crashreport::EFault::~EFault() = default;
