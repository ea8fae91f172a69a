#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "crashreport/program_location_p.h"
#include "crashreport/system_info.h"
#include "system_info_p.h"

namespace crashreport {
namespace {

using detail::ForEachLine;
using detail::Printable;
using detail::ReadSmallFile;
using detail::Trim;

std::string Reason(int error) { return std::strerror(error); }

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
  return text;
}

// ---- Modules

bool PreadAll(int fd, void* to, std::size_t size, std::uint64_t offset) {
  auto* out = static_cast<char*>(to);
  while (size > 0) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct TMapping {
  std::uint64_t Start = 0, End = 0, Offset = 0;
};

// One file as mapped into the process.
struct TModule {
  std::string Printed;  // the path as maps prints it (see KernelPathToPath)
  dev_t Dev = 0;
  ino_t Inode = 0;
  std::vector<TMapping> Mappings;  // in address order
};

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Mappings that are no file of the program's: device memory (GPU buffers,
// /dev/zero, whose shared anonymous memory maps print as "/dev/zero
// (deleted)") and System V shared memory ("/SYSV0000002a (deleted)").
bool IsDeviceOrSharedMemory(std::string_view path) {
  return (path.starts_with("/dev/") && !path.starts_with("/dev/shm/")) ||
         (path.starts_with("/SYSV") && path.ends_with(kDeletedSuffix));
}

// The files of /proc/<pid>/maps ("start-end perms offset major:minor inode
// path", man 5 proc). Mappings of one file join the file's latest entry,
// unless they map its start again: then the file was mapped (loaded) again.
std::vector<TModule> ModulesFromMaps(std::string_view maps) {
  std::vector<TModule> modules;
  std::map<std::tuple<dev_t, ino_t, std::string>, std::size_t> latest;
  ForEachLine(maps, [&](std::string_view text) {
    std::string line(text);
    unsigned long long start = 0, end = 0, offset = 0, inode = 0;
    unsigned major = 0, minor = 0;
    int pathAt = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %*s %llx %x:%x %llu %n", &start, &end, &offset, &major, &minor,
                    &inode, &pathAt) < 6 ||
        pathAt <= 0 || end <= start)
      return;
    std::string path = line.substr(static_cast<std::size_t>(pathAt));
    bool file = inode != 0 && path.starts_with('/');
    if (!(file || path == "[vdso]") || IsDeviceOrSharedMemory(path)) return;
    auto key = std::make_tuple(makedev(major, minor), static_cast<ino_t>(inode), path);
    auto found = latest.find(key);
    if (found == latest.end() || offset == 0) {
      latest[key] = modules.size();
      modules.push_back({path, makedev(major, minor), static_cast<ino_t>(inode), {}});
    }
    modules[latest[key]].Mappings.push_back({start, end, offset});
  });
  return modules;
}

int OpenRegular(const std::string& path) {
  // stat first: opening a device node has effects of its own, a FIFO blocks.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The file at path when it is the mapped file. Only the inode number is
// compared: on overlayfs and btrfs the device that maps prints is not the
// one stat gives, and while the file is mapped no other file on its file
// system can have its number.
int OpenMappedFile(const std::string& path, ino_t inode) {
  int fd = OpenRegular(path);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_ino != inode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string BuildIdOfFile(int fd) {
  return detail::BuildIdOf(
      [fd](std::uint64_t offset, void* to, std::size_t size) { return PreadAll(fd, to, size, offset); });
}

// The build id from the module's image in the process's memory: file
// offsets through the mappings to addresses in /proc/<pid>/mem.
std::string BuildIdInMemory(int memFd, const TModule& module) {
  if (memFd < 0) return {};
  return detail::BuildIdOf([memFd, &module](std::uint64_t offset, void* to, std::size_t size) {
    auto* out = static_cast<char*>(to);
    while (size > 0) {
      auto map = std::find_if(module.Mappings.begin(), module.Mappings.end(), [offset](const TMapping& m) {
        return offset >= m.Offset && offset - m.Offset < m.End - m.Start;
      });
      if (map == module.Mappings.end()) return false;
      std::uint64_t into = offset - map->Offset;
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, map->End - map->Start - into));
      if (!PreadAll(memFd, out, n, map->Start + into)) return false;
      out += n;
      offset += n;
      size -= n;
    }
    return true;
  });
}

// The so-name version in a library's file name: "6.4.2" of
// "libQt6Core.so.6.4.2"; "" when the name carries none.
std::string SoVersion(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t at = name.rfind(".so.");
  if (at == std::string_view::npos) return {};
  std::string_view version = name.substr(at + 4);
  bool number = !version.empty() && std::isdigit(static_cast<unsigned char>(version.front())) &&
                std::isdigit(static_cast<unsigned char>(version.back())) &&
                version.find_first_not_of("0123456789.") == std::string_view::npos;
  return number ? std::string(version) : std::string();
}

struct TModuleFile {
  std::string Path;     // the file's path, "[vdso]" for the vdso
  std::string Mark;     // " [deleted]", " [replaced]", " [memory file]" or ""
  std::string BuildId;  // "" when none
};

class TModuleReader {
 public:
  explicit TModuleReader(int pid) : FProc("/proc/" + std::to_string(pid)) {}
  ~TModuleReader() {
    if (FMemFd >= 0) ::close(FMemFd);
  }
  TModuleReader(const TModuleReader&) = delete;
  TModuleReader& operator=(const TModuleReader&) = delete;

  const std::string& Proc() const { return FProc; }

  TModuleFile Read(const TModule& module) {
    TModuleFile file;
    if (module.Printed == "[vdso]") {
      file.Path = module.Printed;
      file.BuildId = BuildIdInMemory(MemFd(), module);
      return file;
    }
    file.Path = detail::KernelPathToPath(module.Printed);
    bool gone = module.Printed.ends_with(kDeletedSuffix);
    int fd = -1;
    if (gone) {
      // Or a live file whose name ends so: its full name opens the mapped file.
      fd = OpenMappedFile(file.Path + std::string(kDeletedSuffix), module.Inode);
      if (fd >= 0) file.Path += kDeletedSuffix, gone = false;
    } else {
      fd = OpenMappedFile(file.Path, module.Inode);
    }
    if (gone) {
      struct stat st {};
      file.Mark = file.Path.starts_with("/memfd:")       ? " [memory file]"
                  : ::lstat(file.Path.c_str(), &st) == 0 ? " [replaced]"
                                                         : " [deleted]";
    }
    // The mapped file itself, also when its path is gone, opens another file
    // or is unreadable. Following these links takes CAP_SYS_ADMIN (man 5
    // proc); without it, the file's image in memory.
    if (fd < 0) {
      const TMapping& first = module.Mappings.front();
      char range[48];
      std::snprintf(range, sizeof range, "/map_files/%" PRIx64 "-%" PRIx64, first.Start, first.End);
      fd = OpenRegular(FProc + range);
    }
    if (fd >= 0) {
      file.BuildId = BuildIdOfFile(fd);
      ::close(fd);
    } else {
      file.BuildId = BuildIdInMemory(MemFd(), module);
    }
    return file;
  }

 private:
  int MemFd() {
    if (FMemFd == -2) FMemFd = ::open((FProc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    return FMemFd;
  }

  std::string FProc;
  int FMemFd = -2;  // -2 until first needed, then the open /proc/<pid>/mem or -1
};

// ---- Processes

class TUserNames {
 public:
  std::string Name(uid_t uid) {
    auto found = FNames.find(uid);
    if (found != FNames.end()) return found->second;
    std::string name = std::to_string(uid);
    std::vector<char> buffer(4096);
    for (;;) {
      struct passwd entry {};
      struct passwd* result = nullptr;
      int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
      if (error == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (error == 0 && result && result->pw_name && *result->pw_name) name = Printable(result->pw_name);
      break;
    }
    return FNames[uid] = name;
  }

 private:
  std::map<uid_t, std::string> FNames;
};

// A field of /proc/<pid>/status ("VmRSS:\t    1234 kB"), "" when absent.
std::string_view StatusField(std::string_view status, std::string_view name) {
  std::string_view value;
  ForEachLine(status, [&](std::string_view line) {
    if (value.empty() && line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':')
      value = Trim(line.substr(name.size() + 1));
  });
  return value;
}

// ---- Hardware

std::string ProcessorLines() {
  std::string cpuinfo, model;
  std::set<std::pair<std::string, std::string>> cores;  // (physical id, core id)
  std::set<std::string> packages;
  std::string physicalId, coreId, coresPerPackage;
  bool readable = ReadSmallFile("/proc/cpuinfo", cpuinfo);
  int error = errno;
  auto endProcessor = [&] {
    if (!physicalId.empty() && !coreId.empty()) cores.emplace(physicalId, coreId);
    if (!physicalId.empty()) packages.insert(physicalId);
    physicalId.clear();
    coreId.clear();
  };
  ForEachLine(cpuinfo, [&](std::string_view line) {
    std::size_t colon = line.find(':');
    if (Trim(line).empty()) return endProcessor();
    if (colon == std::string_view::npos) return;
    std::string_view key = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
    // "model name" on x86; other machines name the model in other fields.
    if (model.empty() &&
        (key == "model name" || key == "Hardware" || key == "cpu model" || key == "Processor"))
      model = value;
    if (key == "physical id") physicalId = value;
    if (key == "core id") coreId = value;
    if (key == "cpu cores") coresPerPackage = value;
  });
  endProcessor();
  std::string out = " processor: ";
  if (!model.empty())
    out += Printable(model);
  else if (!readable)
    out += "unknown (cannot read /proc/cpuinfo: " + Reason(error) + ")";
  else
    out += "unknown (no model name in /proc/cpuinfo)";
  out += "\n cores: ";
  long logical = ::sysconf(_SC_NPROCESSORS_ONLN);
  out += logical > 0 ? std::to_string(logical) + " logical" : "logical unknown";
  long perPackage = std::atol(coresPerPackage.c_str());
  if (!cores.empty())
    out += ", " + std::to_string(cores.size()) + " physical";
  else if (!packages.empty() && perPackage > 0)
    out += ", " + std::to_string(static_cast<long>(packages.size()) * perPackage) + " physical";
  else
    out += ", physical unknown";
  return out + "\n";
}

std::string MemoryLine() {
  std::string meminfo;
  if (!ReadSmallFile("/proc/meminfo", meminfo)) {
    std::string reason = Reason(errno);
    return " memory: unknown (cannot read /proc/meminfo: " + reason + ")\n";
  }
  auto mib = [&meminfo](std::string_view field) -> std::string {
    std::string_view kib = StatusField(meminfo, field);
    if (kib.empty() || !std::isdigit(static_cast<unsigned char>(kib.front()))) return "unknown";
    return std::to_string(std::strtoull(std::string(kib).c_str(), nullptr, 10) / 1024) + " MiB";
  };
  return " memory: " + mib("MemTotal") + " total, " + mib("MemAvailable") + " available\n";
}

std::string KernelLine() {
  struct utsname u {};
  if (::uname(&u) != 0) {
    std::string reason = Reason(errno);
    return " kernel: unknown (" + reason + ")\n";
  }
  return " kernel: " +
         Printable(std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine) + "\n";
}

// A value of os-release (man 5 os-release): shell-style, in double quotes
// with \" \\ \$ \` escapes, in single quotes, or bare.
std::string OsReleaseValue(std::string_view value) {
  value = Trim(value);
  if (value.empty() || (value.front() != '"' && value.front() != '\'')) return std::string(value);
  const char quote = value.front();
  std::string out;
  for (std::size_t i = 1; i < value.size() && value[i] != quote; ++i) {
    if (quote == '"' && value[i] == '\\' && i + 1 < value.size() &&
        std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos)
      ++i;
    out += value[i];
  }
  return out;
}

std::string DistributionLine() {
  std::string text;
  std::string file = "/etc/os-release";
  if (!ReadSmallFile(file, text)) {
    int error = errno;
    file = "/usr/lib/os-release";  // the fallback that os-release(5) names
    if (!ReadSmallFile(file, text))
      return " distribution: unknown (cannot read /etc/os-release: " + Reason(error) + ")\n";
  }
  std::string name;
  ForEachLine(text, [&name](std::string_view line) {
    if (name.empty() && line.starts_with("PRETTY_NAME=")) name = OsReleaseValue(line.substr(12));
  });
  if (name.empty()) return " distribution: unknown (no PRETTY_NAME in " + file + ")\n";
  return " distribution: " + Printable(name) + "\n";
}

}  // namespace

std::string FormatModules(int pid, const std::string& executable, const std::string& programVersion) {
  TModuleReader reader(pid);
  std::string maps;
  if (!ReadSmallFile(reader.Proc() + "/maps", maps)) {
    std::string reason = Reason(errno);
    return " (cannot read " + reader.Proc() + "/maps: " + reason + ")\n";
  }
  struct stat exe {};
  bool haveExe = ::stat((reader.Proc() + "/exe").c_str(), &exe) == 0;
  std::string out;
  for (const TModule& module : ModulesFromMaps(maps)) {
    TModuleFile file = reader.Read(module);
    bool program = (!executable.empty() && file.Path == executable) ||
                   (haveExe && module.Inode == exe.st_ino && module.Dev == exe.st_dev);
    std::string version = program ? programVersion : SoVersion(file.Path);
    std::uint64_t base = module.Mappings.front().Start;
    out += " " + Hex(base) + " " + Hex(module.Mappings.back().End - base) + " " +
           (file.BuildId.empty() ? "-" : file.BuildId) + " " + (version.empty() ? "-" : Printable(version)) +
           " " + Printable(file.Path) + file.Mark + "\n";
  }
  return out;
}

std::string FormatProcesses() {
  DIR* dir = ::opendir("/proc");
  if (!dir) {
    std::string reason = Reason(errno);
    return " (cannot list /proc: " + reason + ")\n";
  }
  std::vector<int> pids;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    pids.push_back(std::atoi(entry->d_name));
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  TUserNames users;
  std::string out;
  for (int pid : pids) {
    std::string proc = "/proc/" + std::to_string(pid), status, comm;
    // A process that ended in between has no files, or empty ones.
    if (!ReadSmallFile(proc + "/status", status) || !ReadSmallFile(proc + "/comm", comm)) continue;
    // Uid: real, effective, saved and file system user; ps names the effective one.
    unsigned long realUid = 0, effectiveUid = 0;
    if (std::sscanf(std::string(StatusField(status, "Uid")).c_str(), "%lu %lu", &realUid, &effectiveUid) !=
            2 ||
        comm.empty())
      continue;
    if (comm.back() == '\n') comm.pop_back();  // the kernel's; the name itself may hold newlines
    char head[64];
    std::snprintf(head, sizeof head, " %7d ", pid);
    char size[48];
    std::snprintf(size, sizeof size, " %9llu KiB ",
                  std::strtoull(std::string(StatusField(status, "VmRSS")).c_str(), nullptr, 10));
    std::string user = users.Name(static_cast<uid_t>(effectiveUid));
    if (user.size() < 12) user.resize(12, ' ');
    out += head + user + size + Printable(comm) + "\n";
  }
  return out;
}

std::string FormatHardware() {
  return ProcessorLines() + MemoryLine() + detail::ScreenLines() + KernelLine() + DistributionLine();
}

}  // namespace crashreport
