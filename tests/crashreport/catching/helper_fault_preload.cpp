// Stalls or ends the crash helper at chosen points, for the tests of the
// crashed process's bounded waits. Loaded with LD_PRELOAD into the crasher,
// whose helper inherits it with the environment; it acts only inside
// quorvik-crashhelper, as QUORVIK_TEST_HELPER says:
//
//   stop-at-start       stops (SIGSTOP) before the helper's main runs
//   stop-after-pause    stops once it has paused the process's other
//                       threads (where it unwinds the first stack)
//   sleep-after-pause   sleeps there for a second instead, then goes on
//   die-before-answer   dies (SIGKILL) after saving the report, where it
//                       would tell the crashed process so
//   sleep-after-answer  sleeps a second once it has answered the crashed
//                       process, before it goes on to the box
//   die-in-trim         dies (SIGKILL) halfway through writing the new file
//                       of a report file's trim, as when a slow machine's
//                       helper runs out of time there
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool InHelper(const char* mode) {
  const char* want = std::getenv("QUORVIK_TEST_HELPER");
  return want && std::strcmp(want, mode) == 0 &&
         std::strcmp(program_invocation_short_name, "quorvik-crashhelper") == 0;
}

[[gnu::constructor]] void StopAtStart() {
  if (InHelper("stop-at-start")) ::raise(SIGSTOP);
}

}  // namespace

// The helper pauses the other threads first, then unwinds the stacks.
extern "C" int dwfl_getthread_frames(void* dwfl, pid_t tid, int (*callback)(void*, void*), void* arg) {
  static auto real = reinterpret_cast<int (*)(void*, pid_t, int (*)(void*, void*), void*)>(
      ::dlsym(RTLD_NEXT, "dwfl_getthread_frames"));
  static bool once = false;
  if (!once) {
    once = true;
    if (InHelper("stop-after-pause")) ::raise(SIGSTOP);
    if (InHelper("sleep-after-pause")) {
      timespec second{1, 0};
      ::nanosleep(&second, nullptr);
    }
  }
  return real(dwfl, tid, callback, arg);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(::dlsym(RTLD_NEXT, "write"));
  struct stat st {};
  if (size == 1 && *static_cast<const char*>(data) == 'd' && InHelper("die-before-answer") &&
      ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
    ::raise(SIGKILL);
  if (size == 1 && (*static_cast<const char*>(data) == 'd' || *static_cast<const char*>(data) == 'n') &&
      InHelper("sleep-after-answer") && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
    ssize_t written = real(fd, data, size);
    timespec second{1, 0};
    ::nanosleep(&second, nullptr);
    return written;
  }
  if (InHelper("die-in-trim") && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char link[64], name[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = ::readlink(link, name, sizeof name - 1);
    if (length > 0 && (name[length] = '\0', std::strstr(name, ".tmp.") != nullptr)) {
      real(fd, data, size / 2);
      ::raise(SIGKILL);
    }
  }
  return real(fd, data, size);
}
