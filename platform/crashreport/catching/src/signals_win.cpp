// The fatal side of the crash reporter on Windows: the unhandled-exception
// filter (access violation, division by zero, illegal instruction, stack
// overflow, RaiseException, on every thread), abort and the C runtime's
// invalid-parameter and pure-call handlers; and the vectored handler that
// turns a hardware fault inside an event handler on the main thread into an
// exception of errors.h; and the watchdog's thread, which bounds the fatal
// path and turns a hang in the handling of an error into a fatal report
// (signals_p.h: ArmWatchdog). What a crash leads to (the helper, the short
// report, the box) is the same as on Linux: helper_protocol_p.h,
// short_report_p.h.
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
#include "crashreport/launch_win_p.h"
#include "crashreport/signals_p.h"
#include "crashreport/signals_win_p.h"
#include "crashreport/throw_site_p.h"
#include "fault_exception_p.h"
#include "short_report_p.h"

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
HANDLE mainThreadHandle = nullptr;
std::uintptr_t imageStart = 0, imageEnd = 0;
volatile LONG claimedBy = 0;       // the thread whose crash is being reported
volatile LONG detourInFlight = 0;  // a fault on its way to the trampoline's throw

// The watchdog (see ArmWatchdog in signals_p.h), and the bound of the fatal
// path: a thread of its own, made at installation, woken by kick.
volatile LONG faultInFlight = 0;  // a fault's exception on its way to its catch
volatile LONG handlingError = 0;  // the reporter handles an error
volatile LONG fatalState = 0;     // kFatalNone, kFatalBounded or kFatalUnbounded
enum : LONG { kFatalNone = 0, kFatalBounded = 1, kFatalUnbounded = 2 };
volatile LONG fatalCode = 0;
HANDLE kick = nullptr;
DWORD watchdogMs = 10000;
constexpr DWORD kFatalPathMs = kFatalPathSeconds * 1000;

// Made at installation: nothing on the fatal path allocates.
std::wstring helperPath;
std::wstring helperCommand;  // the helper's command line up to the pipe's handle
std::wstring helperTail;     // and after it
std::wstring commandBuffer;  // room for the whole command line, whatever the paths' lengths
TShortReport shortReport;

// The fault the trampoline throws (main thread only).
TFault pending;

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
    info.Access = info.Code == 1 ? kAccessWrite : info.Code == 8 ? kAccessExecute : kAccessRead;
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
  const TFault fault = pending;
  InterlockedExchange(&detourInFlight, 0);
  ThrowFault(fault);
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
  if (InterlockedExchange(&detourInFlight, 1) != 0) return EXCEPTION_CONTINUE_SEARCH;
  FillRecord(record, c);
  pending.Code = static_cast<int>(record->ExceptionCode);
  pending.Pc = pc;
  pending.Address = static_cast<std::uintptr_t>(crashInfo.FaultAddress);
  pending.Access = crashInfo.Access == kAccessWrite     ? TFaultAccess::Write
                   : crashInfo.Access == kAccessExecute ? TFaultAccess::Execute
                                                        : TFaultAccess::Read;
  switch (record->ExceptionCode) {
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      pending.Kind = TFaultKind::DivideByZero;
      break;
    case EXCEPTION_INT_OVERFLOW:
      pending.Kind = TFaultKind::IntegerOverflow;
      break;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      pending.Kind = TFaultKind::Illegal;
      break;
    case EXCEPTION_PRIV_INSTRUCTION:
      pending.Kind = TFaultKind::Privileged;
      break;
    default:
      pending.Kind = TFaultKind::Access;
  }
  std::copy(crashInfo.Regs, crashInfo.Regs + kDwarfRegs, pending.Registers.begin());
  pending.Registers[kDwarfRegs] = crashInfo.Flags;
  // Under the watchdog from here to the box, as on Linux: a damaged heap
  // can make the unwinding or the report hang.
  InterlockedExchange(&faultInFlight, 1);
  SetEvent(kick);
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

THelperResult RunHelper() {
  if (helperPath.empty() || GetFileAttributesW(helperPath.c_str()) == INVALID_FILE_ATTRIBUTES)
    return THelperResult::NotStarted;
  THelperProcess helper;
  if (!StartHelperWithPipe(helperPath.c_str(), helperCommand.c_str(), helperTail.c_str(),
                           commandBuffer.data(), commandBuffer.size(), &helper))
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

TFatalBox fatalBox = nullptr;

// The crash is claimed and the record filled: have it reported, then end.
// The watchdog's thread ends the process should this take longer than
// kFatalPathMs (but for the time the user has a box of ours).
[[noreturn]] void ReportAndDie(DWORD code, const CONTEXT* context) {
  InterlockedExchange(&fatalCode, static_cast<LONG>(code));
  InterlockedExchange(&fatalState, kFatalBounded);
  SetEvent(kick);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // 100-nanosecond ticks since 1601; the id counts nanoseconds since 1970.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  SetCrashId(crashInfo, (ticks - 116444736000000000ull) * 100);
  shortReport.Mark();
  const THelperResult helper = RunHelper();
  const TShortReport::TOutcome outcome = shortReport.SaveUnlessHelperDid(helper, crashInfo, context);
  // A helper that answered shows the box; for one that did not, this
  // process does.
  if ((helper == THelperResult::NotStarted || helper == THelperResult::Failed) && fatalBox) {
    InterlockedExchange(&fatalState, kFatalUnbounded);
    fatalBox(crashInfo, WhyHelperFailed(helper), outcome.Own ? shortReport.Text() : "", outcome.SavedTo);
  }
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), code);
  for (;;) Sleep(INFINITE);
}

// Claims the crash for the calling thread: a second crash on another thread
// waits for the first one's end; a second crash on the same thread (the
// fatal path failing) ends the process at once.
// (The first one's end comes within the fatal path's bound: see Watch.)
void Claim(DWORD code) {
  LONG self = static_cast<LONG>(GetCurrentThreadId());
  LONG owner = InterlockedCompareExchange(&claimedBy, self, 0);
  if (owner == self) TerminateProcess(GetCurrentProcess(), code);
  if (owner != 0)
    for (;;) Sleep(INFINITE);
}

struct TOverflow {
  EXCEPTION_RECORD Record;
  CONTEXT Context;
};

DWORD WINAPI ReportOverflow(void* data) {
  auto* overflow = static_cast<TOverflow*>(data);
  ReportAndDie(overflow->Record.ExceptionCode, &overflow->Context);
}

// Reports the crash on a thread of its own (256 KiB of stack) and waits for
// the process's end, which ReportAndDie brings, within the fatal path's
// bound and for as long as the user has a box of ours.
[[noreturn]] void ReportOnWorker(const EXCEPTION_RECORD& record, const CONTEXT& context) {
  static TOverflow overflow;
  overflow.Record = record;
  overflow.Context = context;
  HANDLE worker = CreateThread(nullptr, 256 * 1024, ReportOverflow, &overflow, 0, nullptr);
  if (worker)
    while (WaitForSingleObject(worker, kFatalPathMs) == WAIT_TIMEOUT && fatalState == kFatalUnbounded) {
    }
  TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
  for (;;) Sleep(INFINITE);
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
  ReportOnWorker(record, context);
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

// The handling of an error hangs (the watchdog ran out): the main thread
// is held where it hangs and reported as a fatal crash from here, on a
// thread of its own; a fault on its way to the reporter keeps its record.
void ReportHang() {
  if (InterlockedCompareExchange(&claimedBy, static_cast<LONG>(GetCurrentThreadId()), 0) != 0) return;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  SuspendThread(mainThreadHandle);
  GetThreadContext(mainThreadHandle, &context);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = faultInFlight ? static_cast<DWORD>(crashInfo.Signal) : kAbortCode;
  if (!faultInFlight) FillRecord(nullptr, &context);
  crashInfo.Tid = static_cast<std::int32_t>(mainThread);
  crashInfo.MainThread = 1;
  crashInfo.Watchdog = 1;
  ReportOnWorker(record, context);
}

// The watchdog's thread: while an error is handled (ArmWatchdog) or a
// fault's exception is on its way, each kick starts the watchdogMs anew and
// its end reports the hang; once a fatal crash is being reported, its end
// after kFatalPathMs ends the process, unless the user has a box of ours.
DWORD WINAPI Watch(void*) {
  for (;;) {
    if (fatalState == kFatalBounded) {
      if (WaitForSingleObject(kick, kFatalPathMs) == WAIT_TIMEOUT && fatalState == kFatalBounded)
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(fatalCode));
      continue;
    }
    if (fatalState == kFatalNone && (handlingError || faultInFlight)) {
      if (WaitForSingleObject(kick, watchdogMs) == WAIT_TIMEOUT && fatalState == kFatalNone &&
          (handlingError || faultInFlight))
        ReportHang();
      continue;
    }
    WaitForSingleObject(kick, INFINITE);  // nothing to watch until kicked
  }
}

bool StartWatch() {
  if (kick) return true;
  kick = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!kick) return false;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThreadHandle, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  HANDLE watch = CreateThread(nullptr, 64 * 1024, Watch, nullptr, 0, nullptr);
  if (!watch) return false;
  CloseHandle(watch);
  return true;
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
  shortReport.Prepare(config.ReportPath, config.FallbackPath, config.Executable);
  std::memcpy(crashInfo.Magic, kCrashInfoMagic, sizeof crashInfo.Magic);
  crashInfo.Pid = static_cast<std::int32_t>(GetCurrentProcessId());
  auto hex = [](std::uintptr_t value) {
    wchar_t number[24];
    std::swprintf(number, std::size(number), L"%llx", static_cast<unsigned long long>(value));
    return std::wstring(number);
  };
  helperCommand = L"\"" + classlib::Wide(config.HelperPath) + L"\" --pid " +
                  std::to_wstring(GetCurrentProcessId()) + L" --info " +
                  hex(reinterpret_cast<std::uintptr_t>(&crashInfo)) + L" --pipe ";
  // A restart has the arguments this process was started with.
  helperTail = L" --file \"" + classlib::Wide(config.ReportPath) + L"\" --exe \"" +
               classlib::Wide(config.Executable) + L"\" --cmdline " +
               hex(reinterpret_cast<std::uintptr_t>(GetCommandLineW()));
  // The pipe's handle goes between them: room for its digits.
  commandBuffer.assign(helperCommand.size() + helperTail.size() + 32, L'\0');
  watchdogMs = config.WatchdogSeconds * 1000;
  if (!StartWatch()) return false;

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

void ArmWatchdog() {
  InterlockedExchange(&handlingError, 1);
  SetEvent(kick);
}

void DisarmWatchdog() {
  InterlockedExchange(&handlingError, 0);
  InterlockedExchange(&faultInFlight, 0);
  SetEvent(kick);
}

void FaultExceptionEnded() {
  if (InterlockedExchange(&faultInFlight, 0)) SetEvent(kick);
}

}  // namespace crashreport::detail

crashreport::EFault::~EFault() { crashreport::detail::FaultExceptionEnded(); }
