// quorvik-crashhelper: makes the reports of a Quorvik process from outside
// it, where every thread can be paused and read.
//
// A fatal signal: the crashed process starts it from its fault handler with
//
//   quorvik-crashhelper --pid <pid> --info <address> --fd <socket> --file <bugreport.txt>
//                       --exe <program path> --dir <program folder>
//
// and waits on the socket, at most kHelperAnswerMs for the answer (see
// helper_protocol_p.h). The helper reads the crash record at <address> and the
// process's threads through /proc/<pid>/mem and ptrace, saves the report, answers
// 'd' (saved) or 'n' (not saved) so that the crashed process may die, and
// hands the report to quorvik-crashbox, which shows the box (continuing
// disabled, with a line saying why). A corrupted heap in the crashed process
// cannot stop any of this: nothing runs there but the fault handler's
// prepared, allocation-free code. <program path> is the path the program
// started from, which names it in the report and the box even when the file
// was replaced since; <program folder> is a path to its folder that opens
// whatever its length (it may name a descriptor this helper inherited), where
// the box program lies and where "restart application" looks.
//
// An error the program survives, or TraceProcess: the reporter starts it with
//
//   quorvik-crashhelper --collect --pid <pid> --info <address> --fd <socket> --exe <program path>
//
// and the helper writes the report back on the socket and ends; the reporter
// saves and shows it (helper_request_linux.cpp).
//
// The helper itself links no Qt: loading the toolkit and its fonts takes
// longer than the whole report. It wakes the box program first, which brings
// Qt up while the helper reads the crashed process; the box then waits for
// the report on a socket (see box_main_linux.cpp for what goes through it).
// The program started that box at its own start, waiting (<socket>), so that
// loading its libraries is done before any crash; without one the helper
// starts the box itself.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "crashreport/box_message_p.h"
#include "crashreport/collect.h"
#include "crashreport/crash_info_p.h"
#include "crashreport/fatal_report_p.h"
#include "crashreport/fd_io_p.h"
#include "crashreport/helper_protocol_p.h"
#include "crashreport/launch_p.h"
#include "crashreport/record_report_p.h"
#include "crashreport/report.h"
#include "crashreport/report_file.h"
#include "crashreport/settings.h"
#include "crashreport/symbols.h"

namespace {

using namespace crashreport;
using detail::TFatalReport;

struct TArgs {
  bool Collect = false;
  int Pid = 0;
  std::uint64_t Info = 0;
  int Fd = -1;
  std::string File, Exe, Dir;
  int BoxFd = -1;  // the program's standby box, when it has one
};

// The helper's own bounds: until it answers, a little more than the crashed
// process waits; after that, for handing the report to the box.
constexpr unsigned kAnswerSeconds = detail::kHelperAnswerMs / 1000 + 2;
constexpr unsigned kHandOverSeconds = 10;
// And for the trim of a full report file, on a slow machine.
constexpr unsigned kTrimSeconds = 30;

bool ParseArgs(int argc, char** argv, TArgs& args) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--collect") == 0) {
    args.Collect = true;
    first = 2;
  }
  for (int i = first; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--pid")
      args.Pid = std::atoi(value);
    else if (key == "--info")
      args.Info = std::strtoull(value, nullptr, 16);
    else if (key == "--fd")
      args.Fd = std::atoi(value);
    else if (key == "--file")
      args.File = value;
    else if (key == "--exe")
      args.Exe = value;
    else if (key == "--dir")
      args.Dir = value;
    else if (key == "--box-fd")
      args.BoxFd = std::atoi(value);
    else
      return false;
  }
  if (args.Collect) return args.Pid > 0 && args.Info && args.Fd >= 0;
  return args.Pid > 0 && args.Info && args.Fd >= 0 && !args.File.empty() && !args.Dir.empty();
}

std::vector<std::string> CommandLine(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

bool ReadByte(int fd, char expected, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  char c = 0;
  return ::read(fd, &c, 1) == 1 && c == expected;
}

void OnAlarm(int) {}

// Waits, at most two seconds, until the paused threads have ended with the
// crashed process (as their tracer, this helper collects their ends), then
// lets go of any that remain, so that none runs on between the report and
// the process's end.
void AwaitEnd(const std::vector<int>& paused) {
  if (paused.empty()) return;
  struct sigaction action {};
  action.sa_handler = OnAlarm;  // no SA_RESTART: the alarm interrupts waitpid
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(2);
  std::vector<int> waiting = paused;
  while (!waiting.empty()) {
    int status = 0;
    pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) break;  // the alarm, or nothing left to wait for
    if (WIFEXITED(status) || WIFSIGNALED(status))
      std::erase(waiting, tid);
    else
      ::ptrace(PTRACE_CONT, tid, nullptr, nullptr);  // a stop on the way out: let it end
  }
  ::alarm(0);
  for (int tid : waiting) ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
}

using crashreport::detail::WriteAll;

// The box: the program's standby box, woken, else quorvik-crashbox from the
// program's folder started now. Returns the socket to write the box's message
// to, or -1 when there is no box (no display: the report goes to stderr).
int StartBox(const TArgs& args, const std::string& appName) {
  if (args.BoxFd >= 0) {
    ::fcntl(args.BoxFd, F_SETFD, FD_CLOEXEC);
    // This helper works in the crashed program's folder; a restart from the
    // box runs there.
    int cwd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool woken = detail::SendCrashStarted(args.BoxFd, cwd);
    if (cwd >= 0) ::close(cwd);
    if (woken) return args.BoxFd;
    ::close(args.BoxFd);  // it ended: start one
  }
  return detail::StartCrashBox(args.Dir + "/quorvik-crashbox", appName, false);
}

// --collect: the report goes back to the process that asked for it.
int CollectForProcess(const TArgs& args) {
  timespec started{};
  ::clock_gettime(CLOCK_MONOTONIC, &started);
  std::string proc = "/proc/" + std::to_string(args.Pid);
  int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  detail::TCrashInfo info{};
  if (mem < 0 || ::pread(mem, &info, sizeof info, static_cast<off_t>(args.Info)) != sizeof info ||
      std::memcmp(info.Magic, detail::kCrashInfoMagic, sizeof info.Magic) != 0 ||
      info.Kind == detail::kFatalCrash) {
    std::fprintf(stderr, "quorvik-crashhelper: cannot read the request of process %d\n", args.Pid);
    return 1;
  }
  detail::EndTexts(info);
  std::vector<int> held;
  std::string report = detail::ReportOfRecord(info, args.Pid, mem, args.Exe, true, started, &held);
  ReleaseThreads(held);
  ::close(mem);
  return WriteAll(args.Fd, report) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs args;
  if (!ParseArgs(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: %s --pid <pid> --info <address> --fd <socket> --file <report file> --exe <program> "
                 "--dir <program folder>\n"
                 "       %s --collect --pid <pid> --info <address> --fd <socket> --exe <program>\n",
                 argv[0], argv[0]);
    return 2;
  }
  // Whatever stalls in here, the helper ends in time, and its end lets go of
  // the threads it paused (ptrace) and tells the process (socket).
  ::alarm(kAnswerSeconds);
  ::signal(SIGPIPE, SIG_IGN);
  // The box must not hold the crashed process's socket: should this helper
  // die early, the crashed process sees the socket close and saves what it
  // knows itself.
  ::fcntl(args.Fd, F_SETFD, FD_CLOEXEC);
  if (!ReadByte(args.Fd, 'g', detail::kHelperAnswerMs)) return 1;
  if (args.Collect) return CollectForProcess(args);
  timespec started{};
  ::clock_gettime(CLOCK_MONOTONIC, &started);

  // The box first, before anything else: it is the longer path (see the
  // top of this file). Should the helper fail after this, the box sees its
  // socket close and shows nothing.
  std::string proc = "/proc/" + std::to_string(args.Pid);
  std::string appName = args.Exe.substr(args.Exe.rfind('/') + 1);
  if (appName.empty()) appName = "Quorvik";
  int box = StartBox(args, appName);

  std::string error;
  std::optional<TCrashSettings> settings = ReadEmbeddedSettings(&error);
  if (!settings) {
    std::fprintf(stderr, "quorvik-crashhelper: %s\n", error.c_str());
    return 1;
  }

  int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  detail::TCrashInfo info{};
  if (mem < 0 || ::pread(mem, &info, sizeof info, static_cast<off_t>(args.Info)) != sizeof info ||
      std::memcmp(info.Magic, detail::kCrashInfoMagic, sizeof info.Magic) != 0) {
    std::fprintf(stderr, "quorvik-crashhelper: cannot read the crashed process %d\n", args.Pid);
    return 1;
  }
  info.Kind = detail::kFatalCrash;
  detail::EndTexts(info);
  std::vector<std::string> command = CommandLine(args.Pid);

  std::vector<int> held;
  TFatalReport fatal = MakeFatalReport(*settings, info, args.File, [&](const detail::TCrashInfo& record) {
    return detail::ReportOfRecord(record, args.Pid, mem, args.Exe, true, started, &held);
  });
  ::close(mem);
  // Its windows go with the crashed process: the box takes its screenshot
  // first.
  if (box >= 0) ReadByte(box, detail::kScreenTaken, detail::kScreenshotWaitMs);
  // The crashed process may go now; it ends by its signal, which ends the
  // paused threads with it. Unsaved ('n'), it saves what it knows itself.
  const char answer = fatal.Answer();
  [[maybe_unused]] ssize_t ignored = ::write(args.Fd, &answer, 1);
  ::close(args.Fd);
  ::alarm(kHandOverSeconds);

  // The box before the wait for the crashed process's end, which takes as
  // long as the kernel needs to take a large process down.
  detail::TCrashBoxMessage message = FatalBoxMessage(*settings, info, fatal, args.File, args.Exe, command);
  if (box >= 0) {
    if (!WriteAll(box, detail::EncodeCrashBoxMessage(message)))
      std::fprintf(stderr, "%s\n", message.Report.c_str());
    ::close(box);
  } else if (!message.Message.empty()) {
    std::fprintf(stderr, "%s: %s\n", appName.c_str(), message.Message.c_str());
  } else {
    std::fprintf(stderr, "%s\n", message.Report.c_str());
  }
  AwaitEnd(held);
  // Last, the slow part: bringing the file back within its limit. Cut off
  // here, the report is in the file all the same, and the next save
  // removes what the cut-off trim left.
  if (fatal.Saved.Ok) {
    ::signal(SIGALRM, SIG_DFL);  // AwaitEnd's alarm only interrupted a wait
    ::alarm(kTrimSeconds);
    std::string trimError = TrimAfterBox(fatal);
    if (!trimError.empty()) std::fprintf(stderr, "quorvik-crashhelper: %s\n", trimError.c_str());
  }
  return 0;
}
