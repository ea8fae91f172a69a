// What a report holds, read from outside a process on Windows, under Wine:
// the modules, processes and hardware sections of this test's own process
// and of a child (this program again, run with --child: a second thread
// named "worker" that counts, and a third, "held", that the child has
// suspended itself); and the child's threads as a report lists them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "classlib/windows.h"
#include "crashreport/collect.h"
#include "crashreport/crash_info_p.h"
#include "crashreport/record_report_p.h"
#include "crashreport/system_info.h"

namespace {

using namespace crashreport;

std::string OwnPath() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return classlib::Narrow(std::wstring(path, n));
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The line of text that contains key, "" without one.
std::string LineWith(const std::string& text, const std::string& key) {
  std::size_t at = Lower(text).find(Lower(key));
  if (at == std::string::npos) return {};
  std::size_t start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, text.find('\n', at) - start);
}

// ---- The child

// What the child shows its parent: where its counter and its record lie.
volatile std::uint64_t workerCount = 0;

DWORD WINAPI Worker(void*) {
  using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto setDescription = reinterpret_cast<TSetThreadDescription>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (setDescription) setDescription(GetCurrentThread(), L"worker");
  for (;;) {
    workerCount = workerCount + 1;
    Sleep(1);
  }
}

DWORD WINAPI Held(void*) { return SleepEx(INFINITE, TRUE); }

[[noreturn]] void RunChild() {
  DWORD worker = 0, held = 0;
  CreateThread(nullptr, 0, Worker, nullptr, 0, &worker);
  SuspendThread(CreateThread(nullptr, 0, Held, nullptr, 0, &held));
  std::printf("ready %llx %lu %lu\n",
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&workerCount)),
              static_cast<unsigned long>(worker), static_cast<unsigned long>(held));
  std::fflush(stdout);
  // Until the parent ends it (or a minute passes: no child outlives a
  // stalled test for long).
  Sleep(60000);
  ExitProcess(0);
}

// This program run again with --child; its first line read back.
class TChild {
 public:
  TChild() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + classlib::Wide(OwnPath()) + L"\" --child";
    PROCESS_INFORMATION started{};
    bool ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &started);
    CloseHandle(writeEnd);
    if (ok) {
      Process = started.hProcess;
      Pid = static_cast<int>(started.dwProcessId);
      CloseHandle(started.hThread);
      std::string line = ReadLine(readEnd, 20000);
      unsigned long long counter = 0;
      unsigned long worker = 0, held = 0;
      if (std::sscanf(line.c_str(), "ready %llx %lu %lu", &counter, &worker, &held) == 3) {
        Counter = counter;
        WorkerTid = static_cast<int>(worker);
        HeldTid = static_cast<int>(held);
      }
    }
    CloseHandle(readEnd);
  }
  ~TChild() {
    if (Process) {
      TerminateProcess(Process, 0);
      WaitForSingleObject(Process, 5000);
      CloseHandle(Process);
    }
  }
  bool Ready() const { return Process && Counter; }

  // The child's worker's count, read from its memory.
  std::uint64_t Count() const {
    std::uint64_t value = 0;
    SIZE_T read = 0;
    ReadProcessMemory(Process, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(Counter)), &value,
                      sizeof value, &read);
    return value;
  }

  HANDLE Process = nullptr;
  int Pid = 0;
  std::uint64_t Counter = 0;
  int WorkerTid = 0, HeldTid = 0;

 private:
  // One line from pipe, waiting at most ms.
  static std::string ReadLine(HANDLE pipe, DWORD ms) {
    std::string line;
    ULONGLONG deadline = GetTickCount64() + ms;
    while (GetTickCount64() < deadline && line.find('\n') == std::string::npos) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        Sleep(10);
        continue;
      }
      char buffer[256];
      DWORD read = 0;
      if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) break;
      line.append(buffer, read);
    }
    return line;
  }
};

// ---- The sections

// A module line: base, size, build id column ("-" on Windows), version, path.
const std::regex kModuleLine(R"( 0x[0-9a-f]{16} 0x[0-9a-f]{16} - (\S+) (.+))");

TEST(SystemSections, ModulesListTheProgramAndKernel32WithVersions) {
  TChild child;
  ASSERT_TRUE(child.Ready());
  struct TCase {
    const char* Name;
    int Pid;
  } cases[] = {{"own process", static_cast<int>(GetCurrentProcessId())}, {"child", child.Pid}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string modules = FormatModules(c.Pid, OwnPath(), "1.2.3.4");
    std::smatch match;
    std::string program = LineWith(modules, OwnPath());
    ASSERT_TRUE(std::regex_match(program, match, kModuleLine)) << modules;
    EXPECT_EQ(match[1], "1.2.3.4");
    std::string kernel32 = LineWith(modules, "\\kernel32.dll");
    ASSERT_TRUE(std::regex_match(kernel32, match, kModuleLine)) << modules;
    EXPECT_TRUE(std::regex_match(match[1].str(), std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << kernel32;
  }
}

TEST(SystemSections, AProcessThatEndedIsRefusedWithTheReason) {
  DWORD pid;
  {
    TChild child;
    ASSERT_TRUE(child.Ready());
    pid = static_cast<DWORD>(child.Pid);
  }
  std::string modules = FormatModules(static_cast<int>(pid), "", "");
  EXPECT_TRUE(modules.starts_with(" (cannot list the modules of process " + std::to_string(pid) + ": "))
      << modules;
}

TEST(SystemSections, ProcessesListThisOneAndTheChild) {
  TChild child;
  ASSERT_TRUE(child.Ready());
  std::string processes = FormatProcesses();
  std::string exe = OwnPath().substr(OwnPath().find_last_of('\\') + 1);
  for (int pid : {static_cast<int>(GetCurrentProcessId()), child.Pid}) {
    char head[16];
    std::snprintf(head, sizeof head, " %7d ", pid);
    std::string line = LineWith(processes, head);
    SCOPED_TRACE(line);
    // pid, user, working set, name.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"( +\d+ \S+ +\d+ KiB .+)"))) << processes;
    EXPECT_TRUE(line.ends_with(" " + exe));
  }
}

TEST(SystemSections, HardwareHasProcessorMemoryScreensAndSystem) {
  std::string hardware = FormatHardware();
  SCOPED_TRACE(hardware);
  EXPECT_TRUE(std::regex_search(
      hardware, std::regex(R"(\n cores: [1-9]\d* logical, ([1-9]\d* physical|physical unknown)\n)")));
  EXPECT_TRUE(hardware.starts_with(" processor: "));
  EXPECT_TRUE(
      std::regex_search(hardware, std::regex(R"(\n memory: [1-9]\d* MiB total, \d+ MiB available\n)")));
  // The tests' display: Xvfb at 120 dpi.
  EXPECT_TRUE(std::regex_search(
      hardware,
      std::regex(R"(\n monitor \S+: [1-9]\d*x[1-9]\d* pixels at [+-]\d+[+-]\d+, 120 dpi.*, primary\n)")));
  EXPECT_NE(hardware.find("\n system density: 120 dpi\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(hardware, std::regex(R"(\n system: Windows \d+\.\d+\.\d+ \(.*\)\n)")));
  EXPECT_TRUE(std::regex_search(hardware, std::regex(R"(\n Wine: \d+\.\d+)")));
}

// ---- The threads

// A thread the program had suspended itself is marked so in the report;
// the threads the report pauses only to read them are not, and all run
// again afterwards.
TEST(Threads, OnlyAThreadTheProgramSuspendedIsMarkedSuspended) {
  TChild child;
  ASSERT_TRUE(child.Ready());
  detail::TCrashInfo info{};
  std::memcpy(info.Magic, detail::kCrashInfoMagic, sizeof info.Magic);
  info.Kind = detail::kTraceRequest;
  info.Pid = child.Pid;
  info.Tid = child.WorkerTid;
  info.Switches.ListThreads = 1;
  info.Switches.PauseThreads = 1;
  std::vector<int> held;
  const std::string report =
      detail::ReportOfRecord(info, child.Pid, child.Process, OwnPath(), true, timespec{}, &held);
  ReleaseThreads(held);
  int suspended = 0;
  for (std::size_t at = report.find("thread "); at != std::string::npos;
       at = report.find("thread ", at + 1)) {
    const std::string line = report.substr(at, report.find('\n', at) - at);
    if (line.find(", state suspended") == std::string::npos) continue;
    ++suspended;
    EXPECT_EQ(line.rfind("thread " + std::to_string(child.HeldTid) + " ", 0), 0u) << line;
  }
  EXPECT_EQ(suspended, 1) << report;
  // The worker counts on once the report is made.
  const std::uint64_t before = child.Count();
  for (int i = 0; i < 200 && child.Count() == before; ++i) Sleep(10);
  EXPECT_GT(child.Count(), before);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) RunChild();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
