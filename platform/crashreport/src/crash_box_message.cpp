#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crash_box_message_p.h"

extern char** environ;

namespace crashreport::detail {

std::string EncodeCrashBoxMessage(const TCrashBoxMessage& m) {
  std::string data;
  for (const std::string* field : {&m.Note, &m.Executable, &m.RestartPath, &m.Report, &m.Message}) {
    data += *field;
    data += '\0';
  }
  for (const std::string& a : m.Arguments) {
    data += a;
    data += '\0';
  }
  return data;
}

std::optional<TCrashBoxMessage> DecodeCrashBoxMessage(std::string_view data) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t end = data.find('\0', at);
    if (end == std::string_view::npos) break;  // a cut last field is not taken
    fields.emplace_back(data.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 5) return std::nullopt;
  TCrashBoxMessage m;
  m.Note = std::move(fields[0]);
  m.Executable = std::move(fields[1]);
  m.RestartPath = std::move(fields[2]);
  m.Report = std::move(fields[3]);
  m.Message = std::move(fields[4]);
  m.Arguments.assign(std::make_move_iterator(fields.begin() + 5), std::make_move_iterator(fields.end()));
  return m;
}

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
  // The variables the toolkit itself reads to find a display: without one
  // there can be no box (the toolkit would end the box program).
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) return -1;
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

bool StartProgram(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& shownPath, std::string* error) {
  std::vector<std::string> args = arguments;
  if (args.empty()) args.push_back(shownPath.substr(shownPath.rfind('/') + 1));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // glibc's posix_spawn reports a failed exec as its result.
  int failed =
      path.empty() ? ENOENT : ::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (failed && error)
    *error =
        "The program could not be restarted: cannot start " + shownPath + ": " + std::strerror(failed) + ".";
  return failed == 0;
}

}  // namespace crashreport::detail
