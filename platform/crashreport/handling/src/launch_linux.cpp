// Starting the crash reporter's programs on Linux (launch_p.h).
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crashreport/helper_protocol_p.h"
#include "crashreport/launch_p.h"
#include "crashreport/program_location_p.h"

extern char** environ;

namespace crashreport::detail {

namespace {

// Starts path with argv, keepFd open in it (a dup2 onto itself clears
// close-on-exec). Returns 0, or the error that kept it from starting.
int Spawn(const std::string& path, char* const argv[], int keepFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, keepFd, keepFd);
  pid_t child = 0;
  int failed = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed;
}

}  // namespace

int StartCrashBox(const std::string& boxPath, const std::string& appName, bool standby) {
  if (!CanShowBox()) return -1;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  std::string path = boxPath, app = appName, fd = std::to_string(fds[0]);
  std::vector<char*> argv = {path.data(), const_cast<char*>("--fd"), fd.data(), const_cast<char*>("--app"),
                             app.data()};
  if (standby) argv.push_back(const_cast<char*>("--standby"));
  argv.push_back(nullptr);
  int failed = Spawn(path, argv.data(), fds[0]);
  ::close(fds[0]);
  if (failed) {
    if (!standby) std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(failed));
    ::close(fds[1]);
    return -1;
  }
  return fds[1];
}

bool StartClipboardKeeper(const std::string& boxPath, const std::string& argv0, const std::string& text) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  std::string path = boxPath, name = argv0, fd = std::to_string(fds[0]);
  char* argv[] = {name.data(), const_cast<char*>("--keep-clipboard"), const_cast<char*>("--fd"), fd.data(),
                  nullptr};
  int failed = Spawn(path, argv, fds[0]);
  ::close(fds[0]);
  // The keeper reads the text before anything else; one that stalls does
  // not hold up the end of this process for long.
  timeval bound{2, 0};
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  std::size_t sent = 0;
  while (!failed && sent < text.size()) {
    ssize_t n = ::send(fds[1], text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0)
      sent += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR)
      failed = errno;
  }
  ::close(fds[1]);
  return !failed;
}

bool SendCrashStarted(int fd, int cwdFd) {
  char byte = kCrashStarted;
  iovec data{&byte, 1};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (cwdFd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &cwdFd, sizeof(int));
  }
  ssize_t n;
  while ((n = ::sendmsg(fd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

bool ReceiveCrashStarted(int fd, int* cwdFd) {
  *cwdFd = -1;
  char byte = 0;
  iovec data{&byte, 1};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n == 1)
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
        std::memcpy(cwdFd, CMSG_DATA(c), sizeof(int));
  return n == 1 && byte == kCrashStarted;
}

bool StartProgram(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& shownPath, std::string* error) {
  std::vector<std::string> args = arguments;
  if (args.empty()) args.push_back(shownPath.substr(shownPath.rfind('/') + 1));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A path the system would refuse as too long goes through its folder,
  // held open here: exec reads a path through a descriptor before it closes
  // the descriptors marked close-on-exec, so the new program gets none.
  std::string reach = path;
  int folder = -1;
  std::size_t slash = path.rfind('/');
  if (path.size() >= PATH_MAX && slash != std::string::npos) {
    folder = OpenFolder(path.substr(0, slash));
    reach = folder < 0 ? std::string() : "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
  }
  pid_t child = 0;
  // glibc's posix_spawn reports a failed exec as its result.
  int failed = reach.empty() ? (folder < 0 && !path.empty() ? errno : ENOENT)
                             : ::posix_spawn(&child, reach.c_str(), nullptr, nullptr, argv.data(), environ);
  if (folder >= 0) ::close(folder);
  if (failed && error)
    *error =
        "The program could not be restarted: cannot start " + shownPath + ": " + std::strerror(failed) + ".";
  return failed == 0;
}

}  // namespace crashreport::detail
