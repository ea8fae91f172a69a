// Fault to box under Wine: crash_errors.exe faults outside any event handler
// (a write through a null pointer on the main thread). With the crash
// reporter, the time from its window showing to the crash helper's box
// showing, a whole report saved to bugreport.txt by then; as the baseline,
// the same program without the crash reporter and winedbg --auto as the
// prefix's crash debugger, from its window showing to the process ending
// after winedbg's backtrace (registers, stack, backtrace, modules, threads).
// Run by fault_box_bench.sh, which sets winedbg up; prints the medians and
// their ratio.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr int kRuns = 7;
constexpr auto kBound = std::chrono::seconds(60);

std::wstring TitleOf(HWND window) {
  wchar_t text[128]{};
  GetWindowTextW(window, text, 128);
  return text;
}

// Whether a visible top-level window has the title, in any process.
bool Shown(const wchar_t* title) {
  struct TSearch {
    const wchar_t* Title;
    bool Found = false;
  } search{title};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(data);
        if (IsWindowVisible(window) && TitleOf(window) == s->Title) s->Found = true;
        return !s->Found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

// Waits, a millisecond at a time, until done() holds; false at the bound.
template <class F>
bool Await(F done) {
  for (auto deadline = TClock::now() + kBound; TClock::now() < deadline; Sleep(1))
    if (done()) return true;
  return false;
}

void EndAll(const wchar_t* image) {
  std::wstring command = L"taskkill /f /im " + std::wstring(image);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION p{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &p)) {
    WaitForSingleObject(p.hProcess, 10000);
    CloseHandle(p.hThread);
    CloseHandle(p.hProcess);
  }
}

// One run in a fresh folder; the milliseconds from the program's window to
// the end the run waits for, or a negative number when it did not come.
double Run(const fs::path& here, bool withReporter) {
  wchar_t temp[MAX_PATH]{};
  GetTempPathW(MAX_PATH, temp);
  static int runs = 0;
  const fs::path folder = fs::path(temp) / ("fault_box_bench." + std::to_string(GetCurrentProcessId()) + "." +
                                            std::to_string(++runs));
  fs::create_directories(folder);
  for (const char* file : {"crash_errors.exe", "quorvik-crashhelper.exe"})
    fs::copy_file(here / file, folder / file);
  std::wstring command = L"\"" + (folder / "crash_errors.exe").wstring() + L"\" av outside";
  if (!withReporter) command += L" bare";
  // winedbg writes its backtrace to the program's output: to nothing here,
  // which costs it no terminal.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = startup.hStdError = nothing;
  PROCESS_INFORMATION p{};
  double ms = -1;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                     &p)) {
    if (Await([] { return Shown(L"Error test"); })) {
      const auto shown = TClock::now();
      bool ended = withReporter ? Await([] { return Shown(L"crash_errors"); })
                                : WaitForSingleObject(p.hProcess, 60000) == WAIT_OBJECT_0;
      if (ended) ms = std::chrono::duration<double, std::milli>(TClock::now() - shown).count();
      if (withReporter && ended && !fs::exists(folder / "bugreport.txt")) {
        std::fprintf(stderr, "fault_box_bench: the box showed without a saved report\n");
        ms = -1;
      }
    }
    TerminateProcess(p.hProcess, 9);
    CloseHandle(p.hThread);
    CloseHandle(p.hProcess);
  }
  CloseHandle(nothing);
  EndAll(L"quorvik-crashhelper.exe");
  EndAll(L"winedbg.exe");
  std::error_code ignored;
  for (int tries = 0; tries < 50 && fs::remove_all(folder, ignored) == static_cast<std::uintmax_t>(-1);
       ++tries)
    Sleep(100);
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH]{};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path here = fs::path(self).parent_path();
  std::vector<double> reporter, winedbg;
  for (int i = 0; i < kRuns; ++i) {
    // Alternated, so that a slower stretch of the machine weighs on both.
    double a = Run(here, true), b = Run(here, false);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "fault_box_bench: run %d did not finish (reporter %.0f ms, winedbg %.0f ms)\n",
                   i + 1, a, b);
      return 1;
    }
    reporter.push_back(a);
    winedbg.push_back(b);
  }
  const double r = Median(reporter), w = Median(winedbg);
  std::printf("fault to box, whole report saved (crash reporter): median %.0f ms of %d runs\n", r, kRuns);
  std::printf("fault to the end of winedbg --auto's backtrace:     median %.0f ms of %d runs\n", w, kRuns);
  std::printf("ratio (crash reporter / winedbg): %.2f\n", r / w);
  return 0;
}
