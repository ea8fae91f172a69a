// Two comparisons, each in the same run as its baseline. Not a test: prints
// the numbers.
//
// 1. Collecting: the full report of a process with 20 threads (every
//    thread's stack with lines, registers, stack, disassembly, modules,
//    processes, hardware; trace_target.cpp asks for it with TraceProcess),
//    against `eu-stack -p` on the same process.
// 2. Showing: the time from a fatal signal sent to the running program to
//    its report saved and its exception box mapped on the X display, against
//    the time gdb takes to print every thread's stack of the same program.
//    Runs a copy of the program's folder (so that the reports land in the
//    copy's bugreport.txt) on the display it is given. The same again with
//    a full report file (just under its limit, so that the report takes it
//    past): the box must come as soon, the trim of the file after it.
//
//   tools/xvfb-session build/benchmarks/report_bench [runs]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../window_pid.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Starts the program; returns its pid and the read end of its output.
pid_t StartTarget(const std::string& program, int& output) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::execl(program.c_str(), program.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  output = out[0];
  return child;
}

// The program is up when its main thread has sat in the event loop's poll
// for a while.
bool WaitIdle(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  int idle = 0;
  for (int i = 0; i < 400 && idle < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(path);
    std::string number;
    if (!(in >> number)) return false;
    idle = number == "7" || number == "271" ? idle + 1 : 0;  // poll, ppoll
  }
  return idle >= 5;
}

// The window's title, "" when it has none.
std::string Title(Display* display, Window window) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, window, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

// Waits (at most 20 s) until the exception box of a quorvik-crashbox process
// is mapped (not its waiting box, "Information"); returns that process, or 0.
// Map events are selected beforehand.
pid_t WaitForBox(Display* display) {
  auto start = Clock::now();
  while (Ms(start, Clock::now()) < 20000) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || event.xmap.override_redirect) continue;
      pid_t pid = WindowPid(display, event.xmap.window);
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (pid > 0 && std::getline(comm, name) && name.rfind("quorvik-crashbo", 0) == 0 &&
          Title(display, event.xmap.window) != "Information")
        return pid;
    }
    ::usleep(200);
  }
  return 0;
}

// Waits (at most 5 s) until the program has its standby crash box (it
// starts it once it has been up for a while): the crash then comes to a
// program as a user has it.
void WaitForStandbyBox(pid_t pid) {
  for (int i = 0; i < 250; ++i) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.rfind("quorvik-crashbo", 0) == 0) return;
    }
    ::usleep(20000);
  }
  std::fprintf(stderr, "report_bench: no standby box after 5 s\n");
}

// Times of one crash of the program, from the fatal signal: the crashed
// process ended (its report saved), the exception box mapped, and the
// helper and the box ended (the file trimmed). All 0 when no box came.
struct TCrashTimes {
  double Saved = 0, Shown = 0, Ended = 0;
};

TCrashTimes CrashAndShow(const std::string& program, Display* display) {
  int out = -1;
  pid_t pid = StartTarget(program, out);
  if (!WaitIdle(pid)) return {};
  WaitForStandbyBox(pid);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, True);  // drop what happened before
  auto start = Clock::now();
  ::kill(pid, SIGSEGV);
  int status = 0;
  ::waitpid(pid, &status, 0);  // the crashed process ends once its report is saved
  auto savedAt = Clock::now();
  pid_t box = WaitForBox(display);
  auto shownAt = Clock::now();
  XSelectInput(display, DefaultRootWindow(display), NoEventMask);
  if (!box) {
    std::fprintf(stderr, "no box\n");
    return {};
  }
  ::kill(box, SIGTERM);
  char buffer[4096];
  while (::read(out, buffer, sizeof buffer) > 0) {
  }  // until the helper and its box have ended
  ::close(out);
  return {Ms(start, savedAt), Ms(start, shownAt), Ms(start, Clock::now())};
}

// A report file just under the limit of the program's settings
// (BugRepFileSize 50000 KiB), in entries of 26 KB, as reports are.
std::string FullReportFile() {
  constexpr std::size_t kLimit = 50000 * 1024;
  std::string content;
  for (int n = 0; content.size() < kLimit - 2000; ++n) {
    std::string text = "old report " + std::to_string(n) + "\n";
    text.resize(std::min<std::size_t>(26000, kLimit - 2000 - content.size() - 60), 'x');
    text += '\n';
    content += "======== bug report begin, " + std::to_string(text.size()) + " bytes ========\n" + text +
               "======== bug report end ========\n";
  }
  return content;
}

// The entries in file that hold a crash id (a crash's report), and the
// file's size.
std::pair<std::size_t, std::uintmax_t> CrashReports(const fs::path& file) {
  std::size_t reports = 0;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) reports += line.rfind("crash id ", 0) == 0;
  return {reports, fs::exists(file) ? fs::file_size(file) : 0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a command with its output to /dev/null; returns its exit status.
int Run(std::vector<std::string> args) {
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Comparison 1; false when a report failed.
bool CompareCollecting(int runs, const fs::path& dir) {
  std::string reportFile = (dir / "trace.txt").string();
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
  pid_t target = ::fork();
  if (target == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(TRACE_TARGET, TRACE_TARGET, reportFile.c_str(), HELPER, nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::vector<double> ours, euStack;
  bool ok = true;
  // One of each first, unmeasured: both read the same files afterwards
  // from the page cache.
  for (int i = -1; i < runs && ok; ++i) {
    auto start = Clock::now();
    char c = 'r';
    ok = ::write(in[1], &c, 1) == 1 && ::read(out[0], &c, 1) == 1 && c == 'd';
    auto done = Clock::now();
    ok = ok && Run({"eu-stack", "-p", std::to_string(target)}) == 0;
    auto euDone = Clock::now();
    if (i >= 0) {
      ours.push_back(Ms(start, done));
      euStack.push_back(Ms(done, euDone));
    }
  }
  ::close(in[1]);
  ::close(out[0]);
  ::kill(target, SIGKILL);
  ::waitpid(target, nullptr, 0);
  if (!ok) {
    std::fprintf(stderr, "report_bench: a report or eu-stack failed\n");
    return false;
  }
  // What the helper says collecting took, from the last report.
  std::string collected;
  std::ifstream file(reportFile);
  for (std::string line; std::getline(file, line);)
    if (line.rfind("report ", 0) == 0) collected = line.substr(line.find(": ") + 2);
  std::size_t threads = 0;
  std::ifstream again(reportFile);
  for (std::string line; std::getline(again, line);)
    if (line.rfind("threads (", 0) == 0) threads = std::stoul(line.substr(9));
  double report = Median(ours), baseline = Median(euStack);
  std::printf("collecting, 20-thread process, runs: %d (medians)\n", runs);
  std::printf("full report (TraceProcess, %zu threads):  %8.1f ms (the report says: %s)\n", threads, report,
              collected.c_str());
  std::printf("eu-stack -p:                            %8.1f ms\n", baseline);
  std::printf("ratio: %.2f (goal: at most 1)\n\n", report / baseline);
  return threads == 20;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "report_bench: no X display; run it as tools/xvfb-session %s\n", argv[0]);
    return 2;
  }
  fs::path dir = fs::temp_directory_path() / ("report_bench_" + std::to_string(::getpid()));
  fs::copy(fs::path(PROGRAM).parent_path(), dir, fs::copy_options::recursive);
  fs::remove(dir / "bugreport.txt");
  if (!CompareCollecting(runs, dir)) return 1;
  std::string program = (dir / fs::path(PROGRAM).filename()).string();
  std::vector<double> saved, shown, gdb, fullSaved, fullShown, fullEnded;
  const std::string full = FullReportFile();
  bool fullKept = true;
  std::uintmax_t fullSize = 0;
  for (int i = 0; i < runs; ++i) {
    TCrashTimes times = CrashAndShow(program, display);
    if (times.Shown == 0) return 1;
    saved.push_back(times.Saved);
    shown.push_back(times.Shown);

    // The same with a full report file; the usual one waits aside.
    fs::rename(dir / "bugreport.txt", dir / "bugreport.usual");
    // On disk, as a file kept for long is: not dirty pages that the
    // report's fsync would have to write first.
    int fd = ::open((dir / "bugreport.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, full.data(), full.size()) != static_cast<ssize_t>(full.size()) ||
        ::fsync(fd) != 0)
      return 1;
    ::close(fd);
    times = CrashAndShow(program, display);
    if (times.Shown == 0) return 1;
    fullSaved.push_back(times.Saved);
    fullShown.push_back(times.Shown);
    fullEnded.push_back(times.Ended);
    auto [crashes, size] = CrashReports(dir / "bugreport.txt");
    fullKept = fullKept && crashes == 1 && size <= 50000 * 1024;
    fullSize = size;
    fs::rename(dir / "bugreport.usual", dir / "bugreport.txt");

    // gdb on the same program, waiting the same way.
    int out = -1, status = 0;
    pid_t pid = StartTarget(program, out);
    if (!WaitIdle(pid)) return 1;
    std::string command =
        "gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply all bt' >/dev/null 2>&1";
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "gdb failed\n");
    gdb.push_back(Ms(start, Clock::now()));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(out);
  }
  std::size_t reports = 0;
  std::ifstream file(dir / "bugreport.txt");
  for (std::string line; std::getline(file, line);)
    reports += line.rfind("======== bug report begin", 0) == 0;
  fs::remove_all(dir);
  double box = Median(shown), baseline = Median(gdb);
  std::printf("showing: %s, runs: %d (medians), reports saved: %zu\n", PROGRAM, runs, reports);
  std::printf("signal -> report saved:            %8.1f ms\n", Median(saved));
  std::printf("signal -> report saved, box shown: %8.1f ms\n", box);
  std::printf("gdb thread apply all bt:           %8.1f ms\n", baseline);
  std::printf("speed-up over gdb: %.1fx (goal: 10x)\n", baseline / box);
  std::printf("with a full report file (%.1f MB before, %.1f MB after the trim):\n", full.size() / 1e6,
              fullSize / 1e6);
  std::printf("signal -> report saved:            %8.1f ms\n", Median(fullSaved));
  std::printf("signal -> report saved, box shown: %8.1f ms (%.2f of the usual)\n", Median(fullShown),
              Median(fullShown) / box);
  std::printf("signal -> file trimmed:            %8.1f ms\n", Median(fullEnded));
  std::printf("speed-up over gdb: %.1fx (goal: 10x)%s\n", baseline / Median(fullShown),
              fullKept ? "" : "; the full file lost the report or its limit");
  return reports == static_cast<std::size_t>(runs) && fullKept ? 0 : 1;
}
