// A small program that installs the crash reporter and then fails in the way
// its first argument names; the fault tests run it and check how it died and
// what it left in the report file.
//
//   crashreport_crasher <mode> <report file> <helper>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "after_report_hook_p.h"
#include "classlib/dispatch.h"
#include "classlib/exceptions.h"
#include "crashreport/crashreport.h"
#include "crashreport/reporter.h"
#include "crashreport/signals_p.h"

namespace {

// Counters of the "held-workers" mode's threads, each counting without pause.
constexpr int kWorkers = 3;
std::atomic<long> workerCounts[kWorkers];
bool countWorkers = false;

// Whether the workers count on: two looks 100 ms apart.
const char* WorkersState() {
  long before[kWorkers];
  for (int i = 0; i < kWorkers; ++i) before[i] = workerCounts[i].load();
  ::usleep(100000);
  int moved = 0;
  for (int i = 0; i < kWorkers; ++i) moved += workerCounts[i].load() != before[i];
  return moved == 0 ? "held" : moved == kWorkers ? "running" : "some held";
}

// Answers every box on stdout, so the test can read what was shown.
class TLogPresenter : public crashreport::TPresenter {
 public:
  void ShowWait(const std::string& title, const std::string& text) override {
    std::printf("wait: %s | %s%s%s\n", title.c_str(), text.c_str(), countWorkers ? " | workers " : "",
                countWorkers ? WorkersState() : "");
    std::fflush(stdout);
  }
  void HideWait() override {
    std::printf("wait hidden\n");
    std::fflush(stdout);
  }
  crashreport::TBoxAnswer ShowExceptionBox(const crashreport::TBoxModel& box) override {
    std::printf("box: %s%s%s\n", box.Title.c_str(), countWorkers ? " | workers " : "",
                countWorkers ? WorkersState() : "");
    std::fflush(stdout);
    return crashreport::TBoxAnswer::Continue;
  }
  void ShowMessage(const std::string&, const std::string& text, const std::string&) override {
    std::printf("message: %s\n", text.c_str());
    std::fflush(stdout);
  }
  void PutOnClipboard(const std::string&) override {}
};

#ifdef CRASHER_OTHER_BUILD
// Moves everything after it: the other build's addresses all differ.
[[gnu::noinline, gnu::used]] int OtherBuildPadding(int n) {
  volatile int sum = 0;
  for (int i = 0; i < n; ++i) sum = sum + i * n;
  return sum;
}
#endif

volatile int* volatile nullPointer = nullptr;
volatile int zero = 0;
volatile int sink = 0;  // takes results, so that no build drops the work that faults

[[gnu::noinline]] void CrashNull() { *nullPointer = 1; }
[[gnu::noinline]] int CrashDivide() { return 10 / zero; }
[[gnu::noinline]] void CrashIllegal() { __builtin_trap(); }
volatile bool keepRecursing = true;
volatile bool releaseHang = false;  // never set: the compiler must not know
[[gnu::noinline]] int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  return keepRecursing ? Recurse(depth + 1) + pad[0] : 0;
}
[[gnu::noinline]] void CrashBus() {
  char name[] = "/tmp/crasher_bus_XXXXXX";
  int fd = ::mkstemp(name);
  ::unlink(name);
  auto* p = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  p[0] = 1;  // beyond the end of the empty file
}
[[gnu::noinline]] void CrashDoubleFree() {
  char* volatile p = static_cast<char*>(std::malloc(32));
  std::free(p);
  std::free(p);
}
[[gnu::noinline]] void ThrowInWorker() { throw std::runtime_error("worker failed"); }
[[gnu::noinline]] void ThrowEditErrorInWorker() { throw classlib::EDBEditError("Invalid input value."); }

// Three threads with names, each waiting in a function of its own.
std::atomic<int> namedReady{0};
[[gnu::noinline]] void WaitInRed() {
  ::pthread_setname_np(::pthread_self(), "worker-red");
  namedReady.fetch_add(1);
  for (;;) ::pause();
}
[[gnu::noinline]] void WaitInGreen() {
  ::pthread_setname_np(::pthread_self(), "worker-green");
  namedReady.fetch_add(1);
  for (;;) ::pause();
}
[[gnu::noinline]] void SpinInBlue() {
  ::pthread_setname_np(::pthread_self(), "worker-blue");
  namedReady.fetch_add(1);
  volatile long n = 0;
  for (;;) n = n + 1;
}
void StartNamedThreads() {
  std::thread(WaitInRed).detach();
  std::thread(WaitInGreen).detach();
  std::thread(SpinInBlue).detach();
  while (namedReady.load() < 3) {
  }
}

void CrashTwoThreads() {
  std::atomic<int> ready{0};
  auto crash = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    CrashNull();
  };
  std::thread a(crash), b(crash);
  a.join();
  b.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string mode = argv[1];
  TLogPresenter presenter;
  crashreport::TOptions options;
  options.ReportPath = argv[2];
  options.HelperPath = argv[3];
  options.Presenter = &presenter;
  options.CheckSeal = mode == "sealed";
  options.WatchdogSeconds = mode == "hang-in-unwind" ? 2 : 5;
  if (!crashreport::Install(options)) return 3;

  if (mode == "sealed") {
    std::printf("started\n");
    return 0;
  }
  if (mode == "wait") {
    // For the benchmark: a few threads, then wait for a signal from outside.
    // The threads wait on after a signal they ignore (one sent from outside
    // while a crash is handled), so that none ends while it is paused.
    auto waitForever = [] {
      for (;;) ::pause();
    };
    std::thread a(waitForever), b(waitForever);
    std::printf("ready\n");
    std::fflush(stdout);
    ::pause();
    a.join();
    b.join();
    return 0;
  }
  if (mode == "null")
    CrashNull();
  else if (mode == "divide")
    sink = CrashDivide();
  else if (mode == "illegal")
    CrashIllegal();
  else if (mode == "bus")
    CrashBus();
  else if (mode == "abort")
    std::abort();
  else if (mode == "double-free")
    CrashDoubleFree();
  else if (mode == "overflow-main")
    Recurse(0);
  else if (mode == "overflow-worker")
    std::thread([] { Recurse(0); }).join();
  else if (mode == "throw-worker")
    std::thread(ThrowInWorker).join();
  else if (mode == "edit-error-worker")
    std::thread(ThrowEditErrorInWorker).join();
  else if (mode == "named-threads") {
    StartNamedThreads();
    CrashNull();
  } else if (mode == "held-workers") {
    // Workers that count without pause while an error in a handler is
    // reported; the presenter says whether they were held and let go.
    countWorkers = true;
    for (int i = 0; i < kWorkers; ++i)
      std::thread([i] {
        for (;;) workerCounts[i].fetch_add(1, std::memory_order_relaxed);
      }).detach();
    classlib::Dispatch("Button1Click", [] { throw std::runtime_error("held workers"); });
    return 0;
  } else if (mode == "two-threads")
    CrashTwoThreads();
  else if (mode == "busy-worker") {
    // A worker that writes the time without pause, beside the report file,
    // until the process ends; the main thread fails once it has started.
    std::atomic<bool> started{false};
    std::thread([&started, file = std::string(argv[2]) + ".worker"] {
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      for (;;) {
        timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        char line[48];
        int n =
            std::snprintf(line, sizeof line, "%lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
        [[maybe_unused]] ssize_t ignored = ::pwrite(fd, line, static_cast<std::size_t>(n), 0);
        started = true;
      }
    }).detach();
    while (!started) {
    }
    CrashNull();
  } else if (mode == "kill")
    ::kill(::getpid(), SIGSEGV);
  else if (mode == "crash-in-handling") {
    crashreport::detail::SetAfterReportHookForTesting([] { CrashNull(); });
    CrashNull();
  } else if (mode == "no-helper") {
    crashreport::Uninstall();
    options.HelperPath = "/nonexistent/quorvik-crashhelper";
    crashreport::Install(options);
    CrashNull();
  } else if (mode == "hang-in-unwind") {
    // A fault in a handler whose way to the reporter never ends, as when
    // the unwinding needs the allocator's lock that a fault inside malloc
    // left taken: the watchdog must end it with a report of the fault.
    struct THang {
      ~THang() {
        while (!releaseHang) ::pause();
      }
    };
    classlib::Dispatch("Button1Click", [] {
      THang hang;
      CrashNull();
    });
    return 6;
  } else if (mode == "dispatch") {
    // Faults inside handlers continue; the same one again is a duplicate.
    int handled = 0;
    for (int i = 0; i < 3; ++i) handled += !classlib::Dispatch("Button1Click", CrashNull);
    handled += !classlib::Dispatch("Button2Click", [] { CrashDivide(); });
    handled += !classlib::Dispatch("Edit1Exit", [] { throw classlib::EDBEditError("Invalid input value."); });
    std::printf("handled %d\n", handled);
    // Found by name, as a debugger or a preloaded library finds it: the
    // program exports it (platform/crashreport/exports.list).
    auto trace = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "TraceProcess"));
    if (!trace) std::printf("TraceProcess is not exported\n");
    return trace && trace() == 0 ? 0 : 4;
  }
  return 5;
}
