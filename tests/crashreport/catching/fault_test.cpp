// Runs the crasher in a child process for each kind of fault and checks how
// it died and what the report file holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crashreport/helper_protocol_p.h"
#include "crashreport/machine_text.h"
#include "crashreport/report_file.h"

namespace {

namespace fs = std::filesystem;

struct TRun {
  int Status = 0;
  std::string Output;  // stdout and stderr of the crasher and its helper
  double Seconds = 0;
};

// Runs the crasher without a display (the helper then shows no box and
// writes the report to stderr), with extra environment variables env. Once
// the crasher says "ready" (the "wait" mode), this process sends it the
// signals sent, back to back; a 0 among them waits until the crasher has
// started its helper (the crash is being handled), a negative one goes to
// the main thread only (tgkill) rather than to the process.
TRun RunCrasher(const std::string& mode, const std::string& reportFile,
                const std::vector<std::pair<std::string, std::string>>& env = {},
                const char* program = CRASHER, const char* helper = HELPER,
                const std::vector<int>& sent = {}) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execl(program, program, mode.c_str(), reportFile.c_str(), helper, nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  TRun run;
  char buffer[4096];
  ssize_t n;
  // EOF comes when the crasher and the helper it started have both ended.
  bool signalled = sent.empty();
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
    run.Output.append(buffer, static_cast<std::size_t>(n));
    if (!signalled && run.Output.find("ready\n") != std::string::npos) {
      signalled = true;
      for (int sig : sent) {
        if (sig == 0) {
          std::string children =
              "/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/children";
          for (int i = 0; i < 500 && std::ifstream(children).peek() == EOF; ++i) ::usleep(2000);
        }
        if (sig < 0)
          ::syscall(SYS_tgkill, child, child, -sig);
        else
          ::kill(child, sig);
      }
    }
  }
  ::close(out[0]);
  ::waitpid(child, &run.Status, 0);
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// The value of header line name in report ("" when missing).
std::string Field(const std::string& report, const std::string& name) {
  std::string label = "\n" + name;
  label.resize(20, ' ');
  label += ": ";
  std::size_t at = report.find(label);
  if (at == std::string::npos) return {};
  at += label.size();
  return report.substr(at, report.find('\n', at) - at);
}

// The line of the crasher's source that holds text.
int SourceLine(const std::string& text) {
  std::ifstream in(CRASHER_SOURCE);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (line.find(text) != std::string::npos) return n;
  return 0;
}

// The lines of section title ("threads (4, ...)" is found by its start),
// up to the blank line that ends it.
std::string SectionOf(const std::string& report, const std::string& title) {
  std::size_t at = report.find("\n\n" + title);
  if (at == std::string::npos) return {};
  at += 2;
  std::size_t end = report.find("\n\n", at);
  return report.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/crashreport_fault_XXXXXX";
    Dir = ::mkdtemp(name);
    File = Dir + "/bugreport.txt";
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Dir, File;
};

TEST_F(Faults, FatalFaultsAreReportedByTheHelperAndEndTheProcess) {
  struct {
    const char* mode;
    int signal;
    const char* errorClass;
    const char* inStack;  // a function of the crasher the failing thread's stack must name
    const char* note;
    const char* message = "";    // a part of the exception message, where it matters
    std::vector<int> sent = {};  // signals sent from outside to the waiting crasher ("wait")
  } cases[] = {
      {"null", SIGSEGV, "EAccessViolation", "CrashNull", "outside the program's event handlers"},
      {"divide", SIGFPE, "EDivByZero", "CrashDivide", "outside"},
      {"illegal", SIGILL, "EIllegalInstruction", "CrashIllegal", "outside"},
      {"bus", SIGBUS, "EAccessViolation", "CrashBus", "outside"},
      {"abort", SIGABRT, "EAbort", "main", "aborted", "raised by the program itself (abort)"},
      {"double-free", SIGABRT, "EAbort", "CrashDoubleFree", "aborted"},
      {"overflow-main", SIGSEGV, "EStackOverflow", "Recurse", "stack overflowed"},
      {"overflow-worker", SIGSEGV, "EStackOverflow", "Recurse", "stack overflowed"},
      {"throw-worker", SIGABRT, "runtime_error", "ThrowInWorker", "escaped every handler"},
      {"kill", SIGSEGV, "EAccessViolation", "main", "raised the signal itself"},
      {"wait",
       SIGSEGV,
       "EAccessViolation",
       "main",
       "came from outside",
       "sent to the process by process",
       {SIGSEGV}},
      {"wait", SIGABRT, "EAbort", "main", "came from outside", "(Aborted) sent to the process by", {SIGABRT}},
      // A second signal from outside while the first is handled changes
      // nothing: one whole report, every thread read.
      {"wait", SIGSEGV, "EAccessViolation", "main", "came from outside", "sent", {SIGSEGV, SIGSEGV}},
      // An ending signal (SIGTERM) is sent only once the crash is handled:
      // sent before the handler has blocked it, it ends the process in the
      // kernel at once, before any handler runs.
      {"wait", SIGSEGV, "EAccessViolation", "main", "came from outside", "sent", {-SIGSEGV, -SIGABRT}},
      {"wait",
       SIGSEGV,
       "EAccessViolation",
       "main",
       "came from outside",
       "sent",
       {SIGSEGV, 0, SIGABRT, SIGSEGV}},
      {"wait",
       SIGSEGV,
       "EAccessViolation",
       "main",
       "came from outside",
       "sent",
       {SIGSEGV, 0, SIGTERM, SIGINT}},
      {"two-threads", SIGSEGV, "EAccessViolation", "CrashNull", "thread other than the main thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.sent.size()) + " sent");
    fs::remove(File);
    TRun run = RunCrasher(c.mode, File, {}, CRASHER, HELPER, c.sent);
    ASSERT_TRUE(WIFSIGNALED(run.Status)) << run.Output;
    EXPECT_EQ(WTERMSIG(run.Status), c.signal);
    EXPECT_LT(run.Seconds, 5.0) << "took the watchdog's way out";
    std::vector<std::string> reports = crashreport::ReadReports(File);
    ASSERT_EQ(reports.size(), 1u) << run.Output;
    const std::string& r = reports[0];
    EXPECT_NE(r.find("exception class    : " + std::string(c.errorClass) + "\n"), std::string::npos) << r;
    EXPECT_NE(r.find(c.inStack), std::string::npos) << r;
    EXPECT_NE(r.find(c.note), std::string::npos) << r;
    EXPECT_NE(Field(r, "exception message").find(c.message), std::string::npos) << r;
    if (!c.sent.empty()) {
      EXPECT_EQ(Field(r, "exception message").find("(abort)"), std::string::npos) << r;
    }
    EXPECT_NE(r.find("process id         : "), std::string::npos);
    EXPECT_EQ(r.find("(no call stack"), std::string::npos) << r;
    // The failing thread first, and it alone marked, whichever thread it is.
    std::string threads = SectionOf(r, "threads (");
    std::size_t first = threads.find('\n') + 1;
    std::string failing = threads.substr(first, threads.find('\n', first) - first);
    EXPECT_EQ(failing.rfind("*thread ", 0), 0u) << threads;
    EXPECT_NE(failing.find(", failing"), std::string::npos) << threads;
    EXPECT_EQ(threads.find("\n*", first), std::string::npos) << threads;
    bool inWorker =
        std::string_view(c.mode).ends_with("-worker") || std::string_view(c.mode) == "two-threads";
    // (A signal sent to the process lands on any of its threads.)
    if (c.sent.empty() || c.sent[0] < 0) {
      EXPECT_EQ(failing.find(", main thread") == std::string::npos, inWorker) << threads;
    }
    // Where the crash happened, not the crash reporter's own handler (a
    // second signal that interrupted the first one's handling).
    EXPECT_EQ(Field(r, "crash signature").find("OnFatalSignal"), std::string::npos) << r;
  }
}

TEST_F(Faults, ReportNamesSourceFilesAndTheThrowSite) {
  TRun run = RunCrasher("throw-worker", File);
  auto reports = crashreport::ReadReports(File);
  ASSERT_EQ(reports.size(), 1u) << run.Output;
  EXPECT_NE(reports[0].find("exception message  : worker failed"), std::string::npos) << reports[0];
  std::size_t thrown = reports[0].find("call stack where the exception was thrown:");
  ASSERT_NE(thrown, std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("ThrowInWorker", thrown), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("crasher.cpp:", thrown), std::string::npos) << reports[0];
}

TEST_F(Faults, AReportShowsEveryThreadAndTheFailingThreadsMachineState) {
  TRun run = RunCrasher("named-threads", File);
  ASSERT_TRUE(WIFSIGNALED(run.Status)) << run.Output;
  auto reports = crashreport::ReadReports(File);
  ASSERT_EQ(reports.size(), 1u) << run.Output;
  const std::string& r = reports[0];
  std::string pid = Field(r, "process id");

  // Every thread by name, the failing one first, each in its own function.
  std::string threads = SectionOf(r, "threads (4, the failing one first):");
  ASSERT_FALSE(threads.empty()) << r;
  EXPECT_EQ(threads.find("\n*thread " + pid + " "), threads.find('\n')) << "the failing main thread first\n"
                                                                        << threads;
  int crashLine = SourceLine("void CrashNull() {");
  ASSERT_GT(crashLine, 0);
  EXPECT_NE(threads.find("CrashNull()  " CRASHER_SOURCE ":" + std::to_string(crashLine) + " [+0]"),
            std::string::npos)
      << threads;
  for (const char* worker : {"\"worker-red\"", "\"worker-green\"", "\"worker-blue\""}) {
    std::size_t entry = threads.find(worker);
    ASSERT_NE(entry, std::string::npos) << worker << "\n" << threads;
    EXPECT_EQ(threads.rfind("thread ", entry), threads.find("thread ", entry - 20)) << worker;
  }
  for (const char* function : {"WaitInRed()", "WaitInGreen()", "SpinInBlue()"})
    EXPECT_NE(threads.find(function), std::string::npos) << function << "\n" << threads;
  // The worker that spins was running when it was paused.
  EXPECT_NE(threads.find("\"worker-blue\", state R (running)"), std::string::npos) << threads;

  // Registers at the fault, the stack from the stack pointer up, and the
  // faulting instruction marked in its function's code with its line.
  std::string address = Field(r, "exception address");
  std::string registers = SectionOf(r, "registers of the failing thread:");
  EXPECT_NE(registers.find(" rip " + address), std::string::npos) << registers;
  EXPECT_NE(registers.find(" fault address 0x0000000000000000"), std::string::npos) << registers;
  std::size_t rsp = registers.find(" rsp ");
  ASSERT_NE(rsp, std::string::npos) << registers;
  std::string stack = SectionOf(r, "stack of the failing thread:");
  EXPECT_EQ(stack.find("\n" + registers.substr(rsp + 5, 18) + ": "), stack.find('\n')) << stack;
  // The whole dump: its title, then one line per 16 bytes from the stack
  // pointer up.
  std::uint64_t sp = std::stoull(registers.substr(rsp + 5, 18), nullptr, 16);
  EXPECT_EQ(std::count(stack.begin(), stack.end(), '\n'), 1 + crashreport::kStackDumpBytes / 16) << stack;
  char last[24];
  std::snprintf(last, sizeof last,
                "\n0x%016llx: ", static_cast<unsigned long long>(sp + crashreport::kStackDumpBytes - 16));
  EXPECT_NE(stack.find(last), std::string::npos) << stack;
  std::string code = SectionOf(r, "disassembly of the failing code:");
  EXPECT_NE(code.find("\n=> " + address + ": mov"), std::string::npos) << code;
  EXPECT_NE(code.find("crasher.cpp:" + std::to_string(crashLine)), std::string::npos) << code;

  // The modules with the C library, the processes with this one, the
  // hardware with this processor.
  EXPECT_NE(SectionOf(r, "modules:").find("/libc.so.6"), std::string::npos) << r;
  std::string processes = SectionOf(r, "processes:");
  EXPECT_NE(processes.find(" " + pid + " "), std::string::npos) << processes;
  EXPECT_NE(processes.find(" crashreport_cra\n"), std::string::npos) << processes;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string model;
  for (std::string line; std::getline(cpuinfo, line) && model.empty();)
    if (line.rfind("model name", 0) == 0) model = line.substr(line.find(": ") + 2);
  EXPECT_NE(SectionOf(r, "hardware:").find(" processor: " + model + "\n"), std::string::npos) << r;
}

TEST_F(Faults, AStrippedCopyStillNamesFunctionsFilesAndLines) {
  // The build stores its own compact debug data in the program; strip
  // takes the DWARF and the symbol table.
  std::string copy = Dir + "/stripped";
  fs::copy_file(CRASHER, copy);
  ASSERT_EQ(std::system(("strip --strip-all " + copy).c_str()), 0);
  ASSERT_NE(std::system(("readelf -S " + copy + " | grep -q -e '.debug_info' -e '.symtab'").c_str()), 0)
      << "not stripped";
  TRun run = RunCrasher("named-threads", File, {}, copy.c_str());
  ASSERT_TRUE(WIFSIGNALED(run.Status)) << run.Output;
  auto reports = crashreport::ReadReports(File);
  ASSERT_EQ(reports.size(), 1u) << run.Output;
  std::string threads = SectionOf(reports[0], "threads (4, the failing one first):");
  int crashLine = SourceLine("void CrashNull() {");
  EXPECT_NE(threads.find(" stripped  (anonymous namespace)::CrashNull()  " CRASHER_SOURCE ":" +
                         std::to_string(crashLine) + " [+0]\n"),
            std::string::npos)
      << threads;
  EXPECT_NE(threads.find("WaitInRed()  " CRASHER_SOURCE ":"), std::string::npos) << threads;
  EXPECT_NE(SectionOf(reports[0], "disassembly of the failing code:")
                .find("crasher.cpp:" + std::to_string(crashLine)),
            std::string::npos)
      << reports[0];
}

TEST_F(Faults, OtherThreadsAreHeldWhileAReportIsMadeAndRunAfter) {
  // Workers count without pause while an error in a handler is reported
  // (crasher.cpp: the presenter looks at them). A quick report shows no
  // waiting box; one that takes a second (the helper sleeps once it has
  // paused the threads) shows it while the workers are held, and takes it
  // away before the box, when they run again. Whether a report was quick is
  // its own "collected in": on a loaded machine an unhindered report may
  // take longer than the waiting box's delay, and then the box is right.
  TRun quick = RunCrasher("held-workers", File);
  EXPECT_NE(quick.Output.find("box: crashreport_crasher | workers running"), std::string::npos)
      << quick.Output;
  auto quickReports = crashreport::ReadReports(File);
  ASSERT_EQ(quickReports.size(), 1u) << quick.Output;
  const std::string collected = Field(quickReports[0], "report");  // "collected in <n> ms"
  ASSERT_EQ(collected.rfind("collected in ", 0), 0u) << quickReports[0];
  if (std::atoi(collected.c_str() + 13) < crashreport::detail::kWaitBoxDelayMs / 2) {
    EXPECT_EQ(quick.Output.find("wait:"), std::string::npos) << quick.Output;
  }

  TRun slow = RunCrasher("held-workers", File,
                         {{"LD_PRELOAD", HELPER_FAULTS}, {"QUORVIK_TEST_HELPER", "sleep-after-pause"}});
  std::size_t wait = slow.Output.find("wait: Information | Please wait a moment... | workers held\n");
  std::size_t hidden = slow.Output.find("wait hidden\n");
  std::size_t box = slow.Output.find("box: crashreport_crasher | workers running\n");
  ASSERT_NE(wait, std::string::npos) << slow.Output;
  EXPECT_LT(wait, hidden) << slow.Output;
  EXPECT_LT(hidden, box) << slow.Output;
  auto reports = crashreport::ReadReports(File);
  ASSERT_EQ(reports.size(), 2u) << slow.Output;
  EXPECT_NE(SectionOf(reports[1], "threads (4, the failing one first):"), "") << reports[1];
}

TEST_F(Faults, AHelperThatStallsOrCannotStartStillGivesAReport) {
  // The crasher's watchdog is 5 s: the reporter waits 2.5 s for its helper,
  // then ends it, which lets the paused workers go, and makes what report it
  // can itself.
  struct {
    const char* helper;   // QUORVIK_TEST_HELPER
    const char* program;  // the helper
    const char* why;
  } cases[] = {
      {"stop-after-pause", HELPER, "the crash helper did not answer within 2500 ms"},
      {"", "/nonexistent/quorvik-crashhelper",
       "cannot start the crash helper /nonexistent/quorvik-crashhelper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(File);
    TRun run =
        RunCrasher("held-workers", File, {{"LD_PRELOAD", HELPER_FAULTS}, {"QUORVIK_TEST_HELPER", c.helper}},
                   CRASHER, c.program);
    ASSERT_TRUE(WIFEXITED(run.Status)) << run.Output;
    EXPECT_NE(run.Output.find("box: crashreport_crasher | workers running"), std::string::npos) << run.Output;
    auto reports = crashreport::ReadReports(File);
    ASSERT_EQ(reports.size(), 1u) << run.Output;
    EXPECT_NE(Field(reports[0], "note").find(c.why), std::string::npos) << reports[0];
    std::string threads = SectionOf(reports[0], "threads (4, the failing one first):");
    EXPECT_NE(threads.find("  call stack where the exception was thrown:"), std::string::npos) << threads;
    EXPECT_NE(threads.find("(no call stack: the crash helper could not be run"), std::string::npos)
        << threads;
    EXPECT_NE(SectionOf(reports[0], "modules:").find("/libc.so.6"), std::string::npos) << reports[0];
  }
}

TEST_F(Faults, TheSignatureIsTheFaultsWhateverTheBuild) {
  // The same faults in another build (other code before them, other
  // optimisation, and so other addresses and offsets): the same signatures;
  // two different faults: different ones.
  std::vector<std::string> signatures;
  for (const auto& [mode, program] : {std::pair{"null", CRASHER}, std::pair{"null", CRASHER_OTHER},
                                      std::pair{"divide", CRASHER}, std::pair{"divide", CRASHER_OTHER}}) {
    SCOPED_TRACE(std::string(mode) + " " + program);
    fs::remove(File);
    TRun run = RunCrasher(mode, File, {}, program);
    auto reports = crashreport::ReadReports(File);
    ASSERT_EQ(reports.size(), 1u) << run.Output;
    signatures.push_back(Field(reports[0], "crash signature"));
    EXPECT_NE(signatures.back().find(mode == std::string("null") ? "CrashNull" : "CrashDivide"),
              std::string::npos)
        << signatures.back();
  }
  EXPECT_EQ(signatures[0], signatures[1]);
  EXPECT_EQ(signatures[2], signatures[3]);
  EXPECT_NE(signatures[0], signatures[2]);
}

TEST_F(Faults, AnErrorWhoseRuleMakesNoReportGetsNoneOnTheFatalPathToo) {
  // EDBEditError escaping a worker thread ends the program (std::terminate),
  // but its rule still holds: its message in a plain box, no report.
  TRun run = RunCrasher("edit-error-worker", File);
  ASSERT_TRUE(WIFSIGNALED(run.Status)) << run.Output;
  EXPECT_EQ(WTERMSIG(run.Status), SIGABRT);
  EXPECT_TRUE(crashreport::ReadReports(File).empty()) << run.Output;
  EXPECT_NE(run.Output.find("crashreport_crasher: Invalid input value."), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("could not save"), std::string::npos) << run.Output;
}

TEST_F(Faults, OtherThreadsArePausedWhileTheReportIsMade) {
  // The worker writes the time without pause until it is stopped. Paused
  // from before the stack is read, its last time precedes the saved report
  // by the whole report's making; running on, it would write until the
  // process ends, after the report was saved.
  TRun run = RunCrasher("busy-worker", File);
  ASSERT_TRUE(WIFSIGNALED(run.Status)) << run.Output;
  ASSERT_EQ(crashreport::ReadReports(File).size(), 1u) << run.Output;
  std::ifstream in(File + ".worker");
  long double lastWrite = 0;
  ASSERT_TRUE(in >> lastWrite);
  struct stat report {};
  ASSERT_EQ(::stat(File.c_str(), &report), 0);
  long double saved = report.st_mtim.tv_sec + report.st_mtim.tv_nsec / 1e9L;
  EXPECT_LT(lastWrite, saved) << "the worker ran on while the report was made";
}

TEST_F(Faults, FaultWhileHandlingAFaultEndsAtOnceKeepingTheReport) {
  TRun run = RunCrasher("crash-in-handling", File);
  ASSERT_TRUE(WIFSIGNALED(run.Status));
  EXPECT_EQ(WTERMSIG(run.Status), SIGSEGV);
  EXPECT_LT(run.Seconds, 4.0);
  EXPECT_EQ(crashreport::ReadReports(File).size(), 1u) << run.Output;
}

TEST_F(Faults, WithoutTheHelperAMinimalReportIsSaved) {
  TRun run = RunCrasher("no-helper", File);
  ASSERT_TRUE(WIFSIGNALED(run.Status));
  EXPECT_EQ(WTERMSIG(run.Status), SIGSEGV) << "not by the signal it got (a dead helper's socket: SIGPIPE?)";
  auto reports = crashreport::ReadReports(File);
  ASSERT_EQ(reports.size(), 1u) << run.Output;
  EXPECT_NE(reports[0].find("could not save a report"), std::string::npos);
  EXPECT_NE(reports[0].find("signal             : SEGV"), std::string::npos) << reports[0];
}

// Reports in the report file and in the fallback file of the state folder.
std::vector<std::string> AllReports(const std::string& file, const std::string& fallback) {
  std::vector<std::string> all = crashreport::ReadReports(file);
  for (std::string& r : crashreport::ReadReports(fallback)) all.push_back(std::move(r));
  return all;
}

TEST_F(Faults, EveryWaitOnTheCrashPathIsBoundedAndOneReportIsSaved) {
  // The helper stalls or dies (helper_fault_preload.cpp), or another
  // process holds the report file's lock. Whatever happens, the crashed
  // process dies by its own signal within the stated bounds, nothing stays
  // paused, and exactly one report of the crash lands somewhere.
  // A full report file (near its limit, as after years of reports) must not
  // slow the crash path down: the report is appended before the file is
  // trimmed, and a helper cut off in the trim leaves the report in the file.
  struct {
    const char* helper;  // QUORVIK_TEST_HELPER
    const char* mode;
    bool lockHeld;
    bool inFallback;
    const char* text;  // the full report, or the crashed process's own
    bool full;         // the report file is near its limit before the crash
  } cases[] = {
      {"stop-at-start", "null", false, false, "could not save a report", false},
      {"stop-after-pause", "busy-worker", false, false, "could not save a report", false},
      {"die-before-answer", "null", false, false, "\nthreads (", false},
      {"", "null", true, true, "\nthreads (", false},
      {"stop-after-pause", "null", true, true, "could not save a report", false},
      {"die-before-answer", "null", true, true, "\nthreads (", false},
      {"die-before-answer", "null", false, false, "\nthreads (", true},
      {"die-in-trim", "null", false, false, "\nthreads (", true},
  };
  std::string state = Dir + "/state", fallback = state + "/Quorvik/bugreport.txt";
  // The embedded settings' limit (50000 KiB), less than a report.
  const std::size_t kLimit = 50000 * 1024;
  std::string old;
  for (int n = 0; old.size() < kLimit - 2000; ++n) {
    std::string entry = "old report " + std::to_string(n) + "\n";
    entry.resize(std::min<std::size_t>(26000, kLimit - 2000 - old.size()), 'x');
    old += crashreport::FrameReport(entry);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.helper) + " " + c.mode + (c.lockHeld ? " lock held" : "") +
                 (c.full ? " full" : ""));
    fs::remove_all(state);
    fs::remove(File);
    if (c.full) std::ofstream(File, std::ios::binary) << old;
    int lock = -1;
    if (c.lockHeld) {
      lock = ::open(File.c_str(), O_RDWR | O_CREAT, 0600);
      ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    }
    TRun run = RunCrasher(
        c.mode, File,
        {{"LD_PRELOAD", HELPER_FAULTS}, {"QUORVIK_TEST_HELPER", c.helper}, {"XDG_STATE_HOME", state}});
    if (lock >= 0) ::close(lock);
    ASSERT_TRUE(WIFSIGNALED(run.Status)) << run.Output;
    EXPECT_EQ(WTERMSIG(run.Status), SIGSEGV) << "not by its own signal (the watchdog's SIGALRM?)";
    EXPECT_LT(run.Seconds, 9.0);
    std::vector<std::string> reports = AllReports(File, fallback);
    std::erase_if(reports, [](const std::string& r) { return r.rfind("old report ", 0) == 0; });
    ASSERT_EQ(reports.size(), 1u) << run.Output;
    EXPECT_EQ(crashreport::ReadReports(c.inFallback ? fallback : File).back(), reports[0]);
    EXPECT_NE(reports[0].find(c.text), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("crash id           : "), std::string::npos) << reports[0];
    // What a trim cut off left goes at the next save, which keeps the limit.
    if (c.full) {
      bool leftOver = false;
      for (const auto& entry : fs::directory_iterator(Dir))
        leftOver = leftOver || entry.path().filename().string().find(".tmp.") != std::string::npos;
      EXPECT_EQ(leftOver, c.helper == std::string("die-in-trim"));
      ASSERT_TRUE(crashreport::AppendReport(File, "next\n", kLimit).Ok);
      EXPECT_LE(fs::file_size(File), kLimit);
      EXPECT_EQ(crashreport::ReadReports(File).back(), "next\n");
      for (const auto& entry : fs::directory_iterator(Dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    }
  }
}

TEST_F(Faults, AHangOnTheWayFromAFaultToTheReporterEndsWithItsReport) {
  TRun run = RunCrasher("hang-in-unwind", File);
  ASSERT_TRUE(WIFSIGNALED(run.Status)) << run.Output;
  EXPECT_EQ(WTERMSIG(run.Status), SIGSEGV);
  EXPECT_LT(run.Seconds, 6.0);
  auto reports = crashreport::ReadReports(File);
  ASSERT_EQ(reports.size(), 1u) << run.Output;
  EXPECT_NE(reports[0].find("exception class    : EAccessViolation"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("hung while handling an error in an event handler"), std::string::npos)
      << reports[0];
  EXPECT_NE(reports[0].find("CrashNull"), std::string::npos) << reports[0];
}

TEST_F(Faults, FaultsInsideHandlersContinue) {
  TRun run = RunCrasher("dispatch", File);
  ASSERT_TRUE(WIFEXITED(run.Status)) << run.Output;
  EXPECT_EQ(WEXITSTATUS(run.Status), 0) << run.Output;
  EXPECT_NE(run.Output.find("handled 5"), std::string::npos) << run.Output;
  // Three identical null dereferences: one box, one report (duplicates);
  // the division: another; EDBEditError: a plain message, no report.
  auto reports = crashreport::ReadReports(File);
  ASSERT_EQ(reports.size(), 3u) << run.Output;
  EXPECT_NE(reports[0].find("exception class    : EAccessViolation"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("handler            : Button1Click"), std::string::npos);
  EXPECT_NE(reports[0].find("CrashNull"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("crasher.cpp:"), std::string::npos) << reports[0];
  EXPECT_NE(reports[1].find("exception class    : EDivByZero"), std::string::npos) << reports[1];
  EXPECT_NE(reports[2].find("exception class    : (none)"), std::string::npos)
      << "TraceProcess: " << reports[2];
  EXPECT_NE(run.Output.find("message: Invalid input value."), std::string::npos) << run.Output;
  std::size_t boxes = 0;
  for (std::size_t at = 0; (at = run.Output.find("box: ", at)) != std::string::npos; ++at) ++boxes;
  EXPECT_EQ(boxes, 2u) << run.Output;
}

}  // namespace
