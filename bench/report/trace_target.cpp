// The report benchmark's process to collect: 20 threads (the main thread and
// 19 workers waiting a few calls deep), the crash reporter installed. Each
// byte it reads on stdin makes it call TraceProcess, which has the crash
// helper collect the full report from outside; it answers with one byte
// ('d' saved, 'f' failed) on stdout.
//
//   trace_target <report file> <quorvik-crashhelper>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "crashreport/crashreport.h"

namespace {

constexpr int kWorkers = 19;
std::atomic<int> ready{0};
volatile bool stop = false;  // never set: the workers wait for ever

[[gnu::noinline]] void Wait(int depth) {
  if (depth > 0) {
    Wait(depth - 1);
    asm volatile("" ::: "memory");  // not a tail call: every level stays a frame
    return;
  }
  ready.fetch_add(1);
  while (!stop) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  crashreport::TOptions options;
  options.ReportPath = argv[1];
  options.HelperPath = argv[2];
  if (!crashreport::Install(options)) return 3;
  for (int i = 0; i < kWorkers; ++i) std::thread([i] { Wait(2 + i % 5); }).detach();
  while (ready.load() < kWorkers) ::usleep(1000);
  char c;
  while (::read(0, &c, 1) == 1) {
    char answer = TraceProcess() == 0 ? 'd' : 'f';
    if (::write(1, &answer, 1) != 1) break;
  }
  return 0;
}
