// The running program's file on Windows: the module's own path, of any
// length, as UTF-8. The folder is not held open (DirFd stays -1): a path
// of any length reaches it through SystemPath's extended form.
#include <string>

#include "crashreport/program_location_p.h"
#include "crashreport/system_win_p.h"

namespace crashreport::detail {
namespace {

// GetModuleFileNameW cuts the path to the buffer and says so only by
// filling it: the buffer grows until the path fits, up to the system's
// longest path.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

TProgramLocation Locate() {
  TProgramLocation where;
  std::string path = PathFromSystem(ModulePath());
  std::size_t slash = path.find_last_of("\\/");
  if (path.empty() || slash == std::string::npos) return where;
  where.Path = path;
  // The root's folder keeps its backslash ("C:\"), as the system names it.
  where.Dir = path.substr(0, slash == 2 && path[1] == ':' ? 3 : slash);
  where.Name = path.substr(slash + 1);
  return where;
}

}  // namespace

std::string TProgramLocation::Reach(std::string_view name) const {
  if (Dir.empty()) return {};
  return (Dir.back() == '\\' || Dir.back() == '/' ? Dir : Dir + "\\") + std::string(name);
}

std::string TProgramLocation::ReachDir() const { return Dir; }

const TProgramLocation& ProgramLocation() {
  static const TProgramLocation where = Locate();
  return where;
}

}  // namespace crashreport::detail
