#include <spawn.h>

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
