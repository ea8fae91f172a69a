/*
 * Runs the crash helper as a child over a Unix socket pair and reads back the report it writes,
 * within a time bound. The child learns its socket end, this pid and the record's address from its
 * command line. After spawning, this process lets the child trace it and sends one byte to start
 * it. The read loop polls against a deadline, calls onSlow once past kWaitBoxDelayMs, and stops at
 * end of stream; the child is then reaped, and killed first if it did not finish.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crashreport/helper_protocol_p.h"
#include "crashreport/launch_p.h"
#include "helper_request_p.h"

extern char** environ;

namespace crashreport::detail {
namespace {

int NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// Ends the helper and collects it; true when it ended by itself with status 0.
bool Reap(pid_t child, bool kill) {
  if (kill) ::kill(child, SIGKILL);
  int status = 0;
  // Retrying on EINTR keeps an interrupting signal from leaving the child uncollected.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return !kill && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TRequestResult RequestReport(const std::string& helperPath, const std::string& executable,
                             const TCrashInfo& record, int timeoutMs, const std::function<void()>& onSlow) {
  TRequestResult result;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    result.Error = std::string("cannot make a socket for the crash helper: ") + std::strerror(errno);
    return result;
  }
  char info[32], pid[16], fd[16];
  // The record's address in hex: the helper is handed this address in this process, which is why
  // the record must stay in place until RequestReport returns.
  std::snprintf(info, sizeof info, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&record)));
  std::snprintf(pid, sizeof pid, "%d", static_cast<int>(::getpid()));
  std::snprintf(fd, sizeof fd, "%d", sv[1]);
  std::string exe = executable;
  std::string path = helperPath;
  char* argv[] = {path.data(),
                  const_cast<char*>("--collect"),
                  const_cast<char*>("--pid"),
                  pid,
                  const_cast<char*>("--info"),
                  info,
                  const_cast<char*>("--fd"),
                  fd,
                  const_cast<char*>("--exe"),
                  exe.data(),
                  nullptr};
  // The helper's end of the socket stays open across exec (a dup2 onto
  // itself clears close-on-exec); it starts with no signal blocked, whatever
  // the calling thread blocks.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], sv[1]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  ::sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  int failed = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(sv[1]);
  if (failed) {
    ::close(sv[0]);
    result.Error = "cannot start the crash helper " + helperPath + ": " + std::strerror(failed);
    return result;
  }
  // Under Yama's ptrace scope 1 only this lets the helper read us.
  ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
  char go = 'g';
  // The go byte follows PR_SET_PTRACER, so the helper starts only once it may read this process; a
  // failed send means its end is already gone.
  if (::send(sv[0], &go, 1, MSG_NOSIGNAL) != 1) {
    ::close(sv[0]);
    Reap(child, true);
    result.Error = "the crash helper ended at once";
    return result;
  }
  bool slowCalled = false, ended = false;
  int start = NowMs();
  char buffer[65536];
  for (;;) {
    int elapsed = NowMs() - start;
    if (elapsed >= timeoutMs) break;
    int wait = timeoutMs - elapsed;
    // Until onSlow has run, the wait is cut short to wake at kWaitBoxDelayMs: with a 10000 ms
    // timeout, a 500 ms delay and 200 ms gone, poll waits 300 ms, not 9800; once the delay has
    // passed the clamp gives 0.
    if (onSlow && !slowCalled) wait = std::max(0, std::min(wait, kWaitBoxDelayMs - elapsed));
    pollfd p{sv[0], POLLIN, 0};
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      if (onSlow && !slowCalled && NowMs() - start >= kWaitBoxDelayMs) {
        slowCalled = true;
        onSlow();
      }
      continue;
    }
    ssize_t n = ::read(sv[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read of 0 bytes is the helper closing its end, the normal finish; a read error leaves
      // ended false, so the helper is killed below.
      ended = n == 0;
      break;
    }
    result.Report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(sv[0]);
  ::prctl(PR_SET_PTRACER, 0, 0, 0, 0);
  bool ok = Reap(child, !ended);
  if (!ended)
    result.Error = "the crash helper did not answer within " + std::to_string(timeoutMs) + " ms";
  else if (!ok || result.Report.empty())
    result.Error = "the crash helper could not read the process";
  // A report counts only when the stream ended, the helper exited with status 0 and some bytes
  // arrived; otherwise any partial data is dropped.
  result.Ok = ended && ok && !result.Report.empty();
  if (!result.Ok) result.Report.clear();
  return result;
}

}  // namespace crashreport::detail
