#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>

#include "crashreport/program_location_p.h"

namespace crashreport::detail {
namespace {

constexpr std::string_view kDeleted = " (deleted)";

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// readlink into a buffer one page long: the kernel prints no longer path
// (ENAMETOOLONG), so a bigger buffer would not help.
std::string ReadExeLink() {
  char buffer[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || n > PATH_MAX) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The path of the mapping of file exe in /proc/self/maps: the kernel prints
// maps through a growing buffer, so any length comes through.
std::string PathFromMaps(const struct stat& exe) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // address perms offset dev inode path
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    int pathAt = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu %n", &major, &minor, &inode, &pathAt) < 3 ||
        pathAt <= 0)
      continue;
    if (inode != exe.st_ino || makedev(major, minor) != exe.st_dev) continue;
    return KernelPathToPath(std::string_view(line).substr(static_cast<std::size_t>(pathAt)));
  }
  return {};
}

}  // namespace

int OpenFolder(const std::string& dir) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  if (dir.size() < PATH_MAX) return ::open(dir.c_str(), kFlags);
  int fd = ::open("/", kFlags);
  for (std::size_t at = 1; fd >= 0 && at < dir.size();) {
    std::size_t end = dir.find('/', at);
    if (end == std::string::npos) end = dir.size();
    std::string name = dir.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    int next = ::openat(fd, name.c_str(), kFlags);
    ::close(fd);
    fd = next;
  }
  return fd;
}

namespace {

TProgramLocation Locate() {
  TProgramLocation where;
  struct stat exe {};
  bool haveExe = ::stat("/proc/self/exe", &exe) == 0;
  std::string path = ReadExeLink();
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    // Replaced before we looked, or a file really named so: the latter only
    // when the printed path itself is this file.
    struct stat named {};
    if (!(haveExe && ::stat(path.c_str(), &named) == 0 && SameFile(named, exe)))
      path.resize(path.size() - kDeleted.size());
  }
  if (path.empty() && haveExe) path = PathFromMaps(exe);
  std::size_t slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == std::string::npos) return where;
  where.Path = path;
  where.Dir = slash == 0 ? "/" : path.substr(0, slash);
  where.Name = path.substr(slash + 1);
  where.DirFd = OpenFolder(where.Dir);
  return where;
}

}  // namespace

std::string KernelPathToPath(std::string_view printed) {
  if (printed.ends_with(kDeleted)) printed.remove_suffix(kDeleted.size());
  std::string path;
  path.reserve(printed.size());
  for (std::size_t i = 0; i < printed.size(); ++i) {
    if (printed.substr(i, 4) == "\\012") {
      path += '\n';
      i += 3;
    } else {
      path += printed[i];
    }
  }
  return path;
}

std::string TProgramLocation::Reach(std::string_view name) const {
  std::string dir = ReachDir();
  if (dir.empty()) return {};
  return (dir == "/" ? dir : dir + "/") + std::string(name);
}

std::string TProgramLocation::ReachDir() const {
  // Room for the longest name after the folder.
  if (!Dir.empty() && Dir.size() + NAME_MAX + 2 < PATH_MAX) return Dir;
  if (DirFd >= 0) return "/proc/self/fd/" + std::to_string(DirFd);
  return {};
}

const TProgramLocation& ProgramLocation() {
  static const TProgramLocation where = Locate();
  return where;
}

}  // namespace crashreport::detail
