// The report's system sections on Windows: modules and processes from the
// Toolhelp snapshots, the hardware from the system's own calls.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "classlib/windows.h"
#include "crashreport/system_info.h"
#include "crashreport/system_text_win_p.h"
#include "system_info_p.h"
// After <windows.h>.
#include <psapi.h>
#include <tlhelp32.h>

namespace crashreport {
namespace {

using classlib::Narrow;
using detail::Printable;
using detail::SystemMessage;
using detail::Trim;

// Fixed width, zero-padded: 0x1000 prints as 0x0000000000001000, so the module columns line up.
std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
  return text;
}

// Owns one Win32 handle and closes it once. INVALID_HANDLE_VALUE, which Toolhelp returns on
// failure, is stored as null, so operator bool tests both failure forms.
class THandle {
 public:
  explicit THandle(HANDLE handle) : FHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~THandle() {
    if (FHandle) CloseHandle(FHandle);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }

 private:
  HANDLE FHandle;
};

// A Toolhelp snapshot. One of another process's modules may fail with
// ERROR_BAD_LENGTH while the process loads or unloads a module: tried again
// a few times.
HANDLE Snapshot(DWORD what, DWORD pid) {
  // Stops on success or on any error other than ERROR_BAD_LENGTH. After five such failures it
  // returns INVALID_HANDLE_VALUE, and the callers report GetLastError, which still holds that
  // error.
  HANDLE snapshot = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 5; ++attempt) {
    snapshot = CreateToolhelp32Snapshot(what, pid);
    if (snapshot != INVALID_HANDLE_VALUE || GetLastError() != ERROR_BAD_LENGTH) break;
  }
  return snapshot;
}

// "a.b.c.d" from the fixed part of a file's version block, "" without one.
std::string FileVersion(const std::wstring& path) {
  DWORD ignored = 0;
  // A size of 0 means the file has no version resource or cannot be read. The second argument is a
  // required out parameter whose value is not used.
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed ||
      fixedSize < sizeof *fixed)
    return {};
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
  return text;
}

bool SamePath(const std::string& a, const std::string& b) {
  // The UTF-8 byte lengths must match before the wide strings are compared ordinally with case
  // ignored (the TRUE argument).
  return a.size() == b.size() && CompareStringOrdinal(classlib::Wide(a).c_str(), -1,
                                                      classlib::Wide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// ---- Hardware

std::string ProcessorName() {
  wchar_t value[256];
  // RegGetValueW takes the buffer size in bytes, not characters. A longer value fails, and the
  // name stays empty.
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS)
    return std::string(Trim(Narrow(value)));
  return {};
}

std::string ProcessorLines() {
  std::string name = ProcessorName();
  std::string out =
      " processor: " +
      (name.empty() ? std::string("unknown (no processor name in the registry)") : Printable(name));
  // ALL_PROCESSOR_GROUPS counts processors in every group, not only the caller's group of at most
  // 64.
  DWORD logical = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  out += "\n cores: " + (logical ? std::to_string(logical) + " logical" : std::string("logical unknown"));
  DWORD size = 0;
  // With a null buffer, the call only stores the size it needs. The vector holds whole entries,
  // and each RelationProcessorCore entry is one physical core. If either call fails, physical
  // stays 0 and the line says unknown.
  GetLogicalProcessorInformation(nullptr, &size);
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> info(size / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  int physical = 0;
  if (!info.empty() && GetLogicalProcessorInformation(info.data(), &size))
    for (const auto& entry : info) physical += entry.Relationship == RelationProcessorCore;
  out += physical ? ", " + std::to_string(physical) + " physical" : std::string(", physical unknown");
  return out + "\n";
}

std::string MemoryLine() {
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  // Shifting by 20 turns bytes into MiB, rounding down: 17179869184 bytes gives 16384.
  if (!GlobalMemoryStatusEx(&memory)) return " memory: unknown (" + SystemMessage(GetLastError()) + ")\n";
  return " memory: " + std::to_string(memory.ullTotalPhys >> 20) + " MiB total, " +
         std::to_string(memory.ullAvailPhys >> 20) + " MiB available\n";
}

// The densities of a monitor from shcore (Windows 8.1 on), loaded when
// present: MDT_EFFECTIVE_DPI (what layouts scale by) and MDT_RAW_DPI (the
// panel's own, where the system knows its size).
using TGetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

// State that AddMonitor fills through its LPARAM. GetDpiForMonitor stays null where shcore lacks
// the function, and then no dpi is printed per monitor.
struct TScreenScan {
  TGetDpiForMonitor GetDpiForMonitor = nullptr;
  std::string Lines;
  int Count = 0;
};

// Returning TRUE even when one monitor's info fails lets the enumeration go on to the rest. That
// monitor is then neither printed nor counted.
BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data) {
  auto* scan = reinterpret_cast<TScreenScan*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  char text[160];
  // %+ld always prints a sign, so a monitor left of the primary one at -1920, 0 prints "at
  // -1920+0".
  std::snprintf(text, sizeof text, ": %ldx%ld pixels at %+ld%+ld", r.right - r.left, r.bottom - r.top, r.left,
                r.top);
  std::string line = " monitor " + Printable(Narrow(info.szDevice), false) + text;
  UINT x = 0, y = 0;
  // Type 0 is MDT_EFFECTIVE_DPI and type 2 is MDT_RAW_DPI. The raw value is added only when it is
  // nonzero and differs from the effective one.
  if (scan->GetDpiForMonitor && scan->GetDpiForMonitor(monitor, 0, &x, &y) == S_OK) {
    line += ", " + std::to_string(x) + " dpi";
    UINT rawX = 0, rawY = 0;
    if (scan->GetDpiForMonitor(monitor, 2, &rawX, &rawY) == S_OK && rawX && rawX != x)
      line += " (" + std::to_string(rawX) + " dpi physical)";
  }
  if (info.dwFlags & MONITORINFOF_PRIMARY) line += ", primary";
  scan->Lines += line + "\n";
  ++scan->Count;
  return TRUE;
}

// A line per monitor, then the system's density (the one for programs that
// do not ask per monitor):
//   " monitor \\.\DISPLAY1: 1920x1080 pixels at +0+0, 120 dpi, primary"
//   " system density: 120 dpi"
std::string ScreenLines() {
  // Pixels as they are, not scaled for a program unaware of densities: the
  // thread asks as one aware of each monitor's (Windows 10 1607 on).
  using TSetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
  // Null on systems without SetThreadDpiAwarenessContext. before then stays null, and no restore
  // is done at the end.
  auto setContext = detail::SystemFunction<TSetContext>(L"user32.dll", "SetThreadDpiAwarenessContext");
  DPI_AWARENESS_CONTEXT before = setContext ? setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) : nullptr;
  TScreenScan scan;
  scan.GetDpiForMonitor = detail::SystemFunction<TGetDpiForMonitor>(L"shcore.dll", "GetDpiForMonitor", true);
  std::string out = scan.Lines;
  // EnumDisplayMonitors calls AddMonitor synchronously, so pointing at the local scan is enough.
  if (!EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&scan)))
    out = " screens: unknown (" + SystemMessage(GetLastError()) + ")\n";
  else if (scan.Count == 0)
    out = " screens: none (no monitor is attached to this desktop)\n";
  else
    out = scan.Lines;
  // LOGPIXELSX of the whole screen's DC is the system density that programs unaware of per-monitor
  // densities get.
  if (HDC screen = GetDC(nullptr)) {
    out += " system density: " + std::to_string(GetDeviceCaps(screen, LOGPIXELSX)) + " dpi\n";
    ReleaseDC(nullptr, screen);
  }
  // Restores the thread's earlier awareness, so the caller's thread is left as it was.
  if (before) setContext(before);
  return out;
}

std::string SystemLines() {
  // Backslashes are kept unescaped, as in other Windows text.
  std::string out = " system: " + Printable(detail::WindowsVersion(), false) + "\n";
  std::string wine = detail::WineVersion();
  if (!wine.empty()) out += " Wine: " + Printable(wine) + "\n";
  return out;
}

}  // namespace

std::string FormatModules(int pid, const std::string& executable, const std::string& programVersion) {
  // TH32CS_SNAPMODULE32 adds the 32-bit modules of a WOW64 process to the 64-bit ones.
  THandle snapshot(Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, static_cast<DWORD>(pid)));
  if (!snapshot)
    return " (cannot list the modules of process " + std::to_string(pid) + ": " +
           SystemMessage(GetLastError()) + ")\n";
  struct TModule {
    std::uint64_t Base, Size;
    std::wstring Path;
  };
  std::vector<TModule> modules;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32FirstW(snapshot.Get(), &entry); more; more = Module32NextW(snapshot.Get(), &entry))
    modules.push_back(
        {reinterpret_cast<std::uintptr_t>(entry.modBaseAddr), entry.modBaseSize, entry.szExePath});
  // Sorted by base address, so the lines come in address order.
  std::sort(modules.begin(), modules.end(),
            [](const TModule& a, const TModule& b) { return a.Base < b.Base; });
  std::string out;
  for (const TModule& module : modules) {
    std::string path = Narrow(module.Path);
    // The program's own version replaces the file's version resource only when the path matches
    // the executable and that version is not empty.
    std::string version = !executable.empty() && SamePath(path, executable) && !programVersion.empty()
                              ? programVersion
                              : FileVersion(module.Path);
    // Windows modules carry no GNU build id: its column stays "-".
    out += " " + Hex(module.Base) + " " + Hex(module.Size) + " - " +
           (version.empty() ? "-" : Printable(version)) + " " + Printable(path, false) + "\n";
  }
  return out;
}

std::string FormatProcesses() {
  // The process snapshot ignores the pid, so 0 is passed.
  THandle snapshot(Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return " (cannot list the processes: " + SystemMessage(GetLastError()) + ")\n";
  struct TProcess {
    DWORD Pid;
    std::wstring Name;
  };
  std::vector<TProcess> processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry))
    processes.push_back({entry.th32ProcessID, entry.szExeFile});
  std::sort(processes.begin(), processes.end(),
            [](const TProcess& a, const TProcess& b) { return a.Pid < b.Pid; });
  std::string out;
  for (const TProcess& p : processes) {
    // The user and the working set where the process lets us see them
    // (not the system's own processes, without rights over them): "-".
    std::string user = "-", size = "-";
    // PROCESS_QUERY_LIMITED_INFORMATION is the least access right that still allows these queries.
    // Where even that is refused, user and size stay "-".
    THandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.Pid));
    if (process) {
      std::string name = detail::ProcessUser(process.Get());
      if (!name.empty()) user = Printable(name);
      PROCESS_MEMORY_COUNTERS counters{};
      if (K32GetProcessMemoryInfo(process.Get(), &counters, sizeof counters))
        size = std::to_string(counters.WorkingSetSize >> 10);
    }
    char head[64];
    std::snprintf(head, sizeof head, " %7lu ", static_cast<unsigned long>(p.Pid));
    // Pads the user name to 12 columns. A longer name is kept whole, which shifts the columns
    // after it.
    if (user.size() < 12) user.resize(12, ' ');
    char sizeText[48];
    // %9s right-aligns "-" in the same width as a number.
    std::snprintf(sizeText, sizeof sizeText, " %9s KiB ", size.c_str());
    out += head + user + sizeText + Printable(Narrow(p.Name), false) + "\n";
  }
  return out;
}

std::string FormatHardware() { return ProcessorLines() + MemoryLine() + ScreenLines() + SystemLines(); }

}  // namespace crashreport
