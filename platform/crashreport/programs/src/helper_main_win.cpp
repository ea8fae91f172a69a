// quorvik-crashhelper.exe: makes the reports of a Quorvik process from
// outside it, where every thread can be paused and read.
//
// A fatal error: the crashed process starts it from its unhandled-exception
// filter with
//
//   quorvik-crashhelper.exe --pid <pid> --info <hex address> --pipe <handle> --file <bugreport.txt>
//                           --exe <program path> [--cmdline <hex address>]
//
// (--cmdline: where the process keeps its command line, GetCommandLineW, which
// a restart is given again)
// (<handle>: the write end of an anonymous pipe, inherited, as a decimal
// number) and waits at most kHelperAnswerMs for one byte on it. The helper
// opens the process, reads the crash record at <address>
// (ReadProcessMemory), pauses the other threads and reads every one (the
// failing thread from the record's registers: it waits in the filter), saves
// the report, answers 'd' (saved) or 'n' (not saved) and closes the pipe, so
// that the crashed process may end. Then it shows the exception box itself,
// continuing disabled; "restart application" starts <program path> afresh,
// with the command line the crashed process had.
// A corrupted heap in the crashed process cannot stop any of this: it only
// waits.
//
// An error the program survives, or TraceProcess: the reporter starts it with
//
//   quorvik-crashhelper.exe --collect --pid <pid> --info <hex address> --pipe <handle> --exe <program path>
//
// and the helper writes the report on the pipe and ends.
//
// Every wait has a bound: a watchdog thread ends the helper when the report
// takes longer than the crashed process waits for it, after letting go of
// the threads it paused, which would otherwise stay paused in a program that
// runs on.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "classlib/application.h"
#include "classlib/screen.h"
#include "classlib/units.h"
#include "classlib/windows.h"
// after windows.h, which it needs
#include <shellapi.h>

#include "crashreport/collect.h"
#include "crashreport/crash_info_p.h"
#include "crashreport/exception_box.h"
#include "crashreport/fatal_report_p.h"
#include "crashreport/helper_protocol_p.h"
#include "crashreport/record_report_p.h"
#include "crashreport/report_file.h"
#include "crashreport/settings.h"
#include "crashreport/system_text_win_p.h"
#include "crashreport/system_win_p.h"

namespace {

using namespace crashreport;
using classlib::Narrow;
using classlib::Wide;

struct TArgs {
  bool Collect = false;
  int Pid = 0;
  std::uint64_t Info = 0, CommandLine = 0;
  HANDLE Pipe = nullptr;
  std::string File, Exe;
};

// How long the helper may take to answer: a little more than the crashed
// process waits. The trim of a full report file after the box gets its own.
constexpr DWORD kAnswerMs = detail::kHelperAnswerMs + 2000;
// A report for a program that runs on: the helper gives up before the
// program does (it waits at most kHelperAnswerMs, then ends the helper),
// so that it is the helper that lets go of the threads it paused.
constexpr DWORD kCollectMs = detail::kHelperAnswerMs - 1000;
constexpr DWORD kTrimMs = 30000;
// How long the paused threads are kept after the answer while the crashed
// process ends.
constexpr DWORD kAwaitEndMs = 2000;

bool ParseNumber(const char* text, int base, std::uint64_t& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, base);
  return end != text && *end == '\0';
}

bool ParseArgs(int argc, char** argv, TArgs& args) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--collect") == 0) {
    args.Collect = true;
    first = 2;
  }
  if ((argc - first) % 2 != 0) return false;
  for (int i = first; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    const char* value = argv[i + 1];
    std::uint64_t number = 0;
    if (key == "--pid" && ParseNumber(value, 10, number) && number <= 0x7fffffff)
      args.Pid = static_cast<int>(number);
    else if (key == "--info" && ParseNumber(value, 16, number))
      args.Info = number;
    else if (key == "--pipe" && ParseNumber(value, 10, number))
      args.Pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
    else if (key == "--cmdline" && ParseNumber(value, 16, number))
      args.CommandLine = number;
    else if (key == "--file")
      args.File = value;
    else if (key == "--exe")
      args.Exe = value;
    else
      return false;
  }
  bool common = args.Pid > 0 && args.Info != 0 && args.Pipe != nullptr;
  return args.Collect ? common : common && !args.File.empty() && !args.Exe.empty();
}

// Writes all of text to the pipe; false when the reader went away.
bool WriteAll(HANDLE pipe, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!WriteFile(pipe, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

// The watchdog: ends this helper, with status 3, when Disarm was not called
// within its time. Before that it lets go of every thread the helper holds
// paused.
class TWatchdog {
 public:
  explicit TWatchdog(DWORD ms) : FMs(ms), FDisarmed(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    FThread = CreateThread(nullptr, 0, &TWatchdog::Run, this, 0, nullptr);
  }
  ~TWatchdog() {
    Disarm();
    if (FThread) {
      WaitForSingleObject(FThread, INFINITE);
      CloseHandle(FThread);
    }
    CloseHandle(FDisarmed);
  }
  void Disarm() { SetEvent(FDisarmed); }

 private:
  static DWORD WINAPI Run(void* self) {
    auto* dog = static_cast<TWatchdog*>(self);
    if (WaitForSingleObject(dog->FDisarmed, dog->FMs) == WAIT_OBJECT_0) return 0;
    std::fprintf(stderr, "quorvik-crashhelper: the report took longer than %lu ms\n",
                 static_cast<unsigned long>(dog->FMs));
    ReleaseEveryPausedThread();
    TerminateProcess(GetCurrentProcess(), 3);
    return 0;
  }
  DWORD FMs;
  HANDLE FDisarmed;
  HANDLE FThread = nullptr;
};

// The process to report, opened for reading its memory, its threads'
// owner and its end; with the record read from it. Null with a message on
// stderr when either cannot be had (the process ended, the address holds no
// record).
HANDLE OpenRecord(const TArgs& args, detail::TCrashInfo& info) {
  HANDLE process = OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE,
                               static_cast<DWORD>(args.Pid));
  if (!process) {
    std::fprintf(stderr, "quorvik-crashhelper: cannot open process %d: %s\n", args.Pid,
                 detail::SystemMessage(GetLastError()).c_str());
    return nullptr;
  }
  SIZE_T read = 0;
  if (!ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(args.Info)),
                         &info, sizeof info, &read) ||
      read != sizeof info || std::memcmp(info.Magic, detail::kCrashInfoMagic, sizeof info.Magic) != 0) {
    std::fprintf(stderr, "quorvik-crashhelper: no crash record at 0x%llx in process %d\n",
                 static_cast<unsigned long long>(args.Info), args.Pid);
    CloseHandle(process);
    return nullptr;
  }
  detail::EndTexts(info);
  return process;
}

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// --collect: the report goes back to the process that asked for it.
int CollectForProcess(const TArgs& args) {
  timespec started = Now();
  detail::TCrashInfo info{};
  HANDLE process = OpenRecord(args, info);
  if (!process) return 1;
  if (info.Kind == detail::kFatalCrash) {
    std::fprintf(stderr,
                 "quorvik-crashhelper: process %d asked for a report of a fatal crash with --collect\n",
                 args.Pid);
    CloseHandle(process);
    return 1;
  }
  std::vector<int> held;
  std::string report = detail::ReportOfRecord(info, args.Pid, process, args.Exe, true, started, &held);
  ReleaseThreads(held);
  CloseHandle(process);
  return WriteAll(args.Pipe, report) ? 0 : 1;
}

// The command line kept at address in process (a string of at most 32767
// characters, the system's limit); empty when it cannot be read whole.
std::wstring ReadCommandLine(HANDLE process, std::uint64_t address) {
  if (!address) return {};
  std::wstring line;
  wchar_t chunk[512];
  while (line.size() < 32767) {
    const std::uint64_t at = address + line.size() * sizeof(wchar_t);
    // Never across a page's end, past which nothing need be readable.
    const SIZE_T size = static_cast<SIZE_T>(std::min<std::uint64_t>(sizeof chunk, 4096 - at % 4096));
    SIZE_T read = 0;
    if (size < sizeof(wchar_t) ||
        !ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(at)), chunk,
                           size, &read) ||
        read < sizeof(wchar_t))
      return {};
    for (std::size_t i = 0; i < read / sizeof(wchar_t); ++i) {
      if (chunk[i] == L'\0') return line;
      line += chunk[i];
    }
  }
  return {};
}

// Starts the program at path afresh with command (its own path first, as
// the crashed process had it), or with its path alone when command is
// empty; false with error set when it cannot.
bool StartProgram(const std::string& path, std::wstring command, std::string* error) {
  if (command.empty()) command = L"\"" + Wide(path) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(Wide(path).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    *error = "Cannot start " + path + ": " + detail::SystemMessage(GetLastError()) + ".";
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

struct TCollectJob {
  const std::function<std::string()>* Collect;
  std::string Report;
};

DWORD WINAPI RunCollectJob(void* data) {
  auto* job = static_cast<TCollectJob*>(data);
  job->Report = (*job->Collect)();
  return 0;
}

// Makes the report on a thread of its own while this one runs the class
// library's messages, so that the waiting box (PlWaitBox), shown once the
// report takes longer than kWaitBoxDelayMs, is drawn and stays drawn.
// beforeWait runs once, just before the waiting box comes.
std::string CollectWithWaitBox(const TCrashSettings& settings, const std::string& appName,
                               const std::function<std::string()>& collect,
                               const std::function<void()>& beforeWait) {
  TCollectJob job{&collect, {}};
  HANDLE worker = CreateThread(nullptr, 0, RunCollectJob, &job, 0, nullptr);
  if (!worker) return collect();
  TBoxPresenter presenter;
  bool waiting = false;
  const ULONGLONG waitAt = settings.Bool("PlWaitBox") ? GetTickCount64() + detail::kWaitBoxDelayMs : ~0ull;
  for (;;) {
    const DWORD woken = MsgWaitForMultipleObjects(1, &worker, FALSE, 20, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0) break;
    if (!waiting && GetTickCount64() >= waitAt) {
      beforeWait();
      presenter.ShowWait(settings.Expanded("PlWaitTitle", appName), settings.Expanded("PlWaitText", appName));
      waiting = true;
    }
    if (classlib::Application) classlib::Application->ProcessMessages();
  }
  CloseHandle(worker);
  if (waiting) presenter.HideWait();
  return job.Report;
}

int ReportFatal(const TArgs& args, int argc, char** argv) {
  timespec started = Now();
  TWatchdog watchdog(kAnswerMs);
  std::string error;
  std::optional<TCrashSettings> settings = ReadEmbeddedSettings(&error);
  if (!settings) {
    std::fprintf(stderr, "quorvik-crashhelper: %s\n", error.c_str());
    return 1;
  }
  detail::TCrashInfo info{};
  HANDLE process = OpenRecord(args, info);
  if (!process) return 1;
  info.Kind = detail::kFatalCrash;
  // Read while the process is there; it ends once the report is saved.
  const std::wstring commandLine = ReadCommandLine(process, args.CommandLine);
  std::string appName = args.Exe.substr(args.Exe.find_last_of("\\/") + 1);
  if (appName.size() > 4 && _stricmp(appName.c_str() + appName.size() - 4, ".exe") == 0)
    appName.resize(appName.size() - 4);
  if (appName.empty()) appName = "Quorvik";

  // The class library sees the program's name only; it comes up now for
  // the waiting box.
  static const classlib::TUnit units[] = {classlib::Unit()};
  char* unitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  classlib::TUnitsGuard modules = classlib::RunUnits(units, 1, 1, unitArgv);

  // The screen as the user saw it, while the crashed program's windows are
  // still there and before any box of ours covers them.
  std::optional<classlib::TBitmap> screenshot;
  const bool wantScreenshot = !detail::FatalRule(*settings, info).NoScrShot;
  auto takeScreenshot = [&] {
    if (!screenshot) screenshot = wantScreenshot ? classlib::GrabScreen() : classlib::TBitmap();
  };
  std::vector<int> held;
  detail::TFatalReport fatal =
      detail::MakeFatalReport(*settings, info, args.File, [&](const detail::TCrashInfo& record) {
        return CollectWithWaitBox(
            *settings, appName,
            [&] { return detail::ReportOfRecord(record, args.Pid, process, args.Exe, true, started, &held); },
            takeScreenshot);
      });
  takeScreenshot();
  // The crashed process may end now; unsaved ('n'), it saves what it knows
  // itself.
  const char answer = fatal.Answer();
  WriteAll(args.Pipe, std::string_view(&answer, 1));
  CloseHandle(args.Pipe);
  watchdog.Disarm();
  // Its paused threads end with it; should it not end, they are let go.
  WaitForSingleObject(process, kAwaitEndMs);
  ReleaseThreads(held);
  CloseHandle(process);

  const detail::TCrashBoxMessage message =
      detail::FatalBoxMessage(*settings, info, fatal, args.File, args.Exe, {});
  ShowCrashBox(
      *settings, appName, message,
      [&](std::string* startError) {
        if (StartProgram(args.Exe, commandLine, startError)) return true;
        std::fprintf(stderr, "quorvik-crashhelper: %s\n", startError->c_str());
        return false;
      },
      std::move(*screenshot));
  // Last, the slow part: bringing the file back within its limit. Cut off
  // here, the report is in the file all the same.
  TWatchdog trimWatchdog(kTrimMs);
  const std::string trimError = detail::TrimAfterBox(fatal);
  if (!trimError.empty()) std::fprintf(stderr, "quorvik-crashhelper: %s\n", trimError.c_str());
  return 0;
}

// The command line's arguments as UTF-8: main's are in the system's code
// page, which loses any character of a path outside it.
std::vector<std::string> Utf8Arguments() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide && i < count; ++i) arguments.push_back(Narrow(wide[i]));
  if (wide) LocalFree(wide);
  return arguments;
}

}  // namespace

int main(int, char**) {
  std::vector<std::string> arguments = Utf8Arguments();
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());
  char** argv = pointers.data();
  TArgs args;
  if (!ParseArgs(argc, argv, args)) {
    std::fprintf(
        stderr,
        "usage: %s --pid <pid> --info <hex address> --pipe <handle> --file <report file> --exe <program>\n"
        "          [--cmdline <hex address>]\n"
        "       %s --collect --pid <pid> --info <hex address> --pipe <handle> --exe <program>\n",
        argv[0], argv[0]);
    return 2;
  }
  // The pipe is this helper's alone: a program it starts (a restart) must
  // not hold it open.
  SetHandleInformation(args.Pipe, HANDLE_FLAG_INHERIT, 0);
  if (args.Collect) {
    TWatchdog watchdog(kCollectMs);
    return CollectForProcess(args);
  }
  return ReportFatal(args, argc, argv);
}
