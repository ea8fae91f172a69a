// Post-build step: stores the program's own debug data (debug_data.h) in an
// executable, as section .quorvik_debug, replacing one that is there.
//   crashreport_debugdata [--objcopy <path>] [--output <file>] [--stats] --root <dir>... <executable>
// Reads the executable's DWARF with libdw and keeps the compile units whose
// source file lies under one of the roots (the project's sources and its
// build folder, where generated sources such as the meta-object code lie).
// objcopy puts the section in: it rewrites the file around the new section
// and keeps everything else as the linker laid it out, which an ELF
// library's layout of an executable would not promise. With --output the
// section's bytes go to <file> and the executable stays as it is.
//
// Run it before the seal step: objcopy drops the bytes after the ELF's end,
// where the seal's trailer lies.
//
// A Windows program (a PE file, with the DWARF that MinGW writes) is read
// through a temporary ELF copy that objcopy makes of it (--objcopy names the
// target's objcopy, which converts to elf64-x86-64 or elf32-i386 with the
// PE's addresses); its data's addresses are stored relative to the image's
// base, in section kDebugDataPeSection, and read back to be sure the program
// finds it. Run on a Windows program stripped of its DWARF, it moves the
// data the program has to follow the remaining sections (the loader wants
// them adjacent, and stripping leaves a gap before it).
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "crashreport/debug_data.h"
#include "debug_data_collect.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace dd = crashreport::detail::debugdata;

// A path lexically normalised, without a trailing slash.
std::string Normal(const fs::path& path) {
  std::string s = path.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

class TRoots {
 public:
  // Each root as given and as the file system resolves it, so that a root
  // or a source reached through a symbolic link matches either way.
  void Add(const std::string& root) {
    FRoots.push_back(Normal(fs::absolute(root)));
    std::error_code error;
    fs::path real = fs::weakly_canonical(root, error);
    if (!error) FRoots.push_back(Normal(real));
  }
  bool Holds(const fs::path& file) const {
    if (Under(Normal(file))) return true;
    std::error_code error;
    fs::path real = fs::weakly_canonical(file, error);
    return !error && Under(Normal(real));
  }

 private:
  bool Under(const std::string& path) const {
    for (const std::string& root : FRoots)
      if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
          (root == "/" || path[root.size()] == '/'))
        return true;
    return false;
  }
  std::vector<std::string> FRoots;
};

bool Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)) {
    std::fprintf(stderr, "crashreport_debugdata: cannot run %s: %s\n", argv[0], std::strerror(error));
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return static_cast<bool>(out);
}

struct TOptions {
  std::string Objcopy = "objcopy";
  std::string Output;
  bool Stats = false;
  TRoots Roots;
  bool HasRoot = false;
  std::string Executable;
};

std::optional<TOptions> ParseArgs(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--objcopy" && hasValue) {
      options.Objcopy = argv[++i];
    } else if (arg == "--output" && hasValue) {
      options.Output = argv[++i];
    } else if (arg == "--root" && hasValue) {
      options.Roots.Add(argv[++i]);
      options.HasRoot = true;
    } else if (arg == "--stats") {
      options.Stats = true;
    } else if (options.Executable.empty() && !arg.starts_with("--")) {
      options.Executable = arg;
    } else {
      return std::nullopt;
    }
  }
  if (!options.HasRoot || options.Executable.empty()) return std::nullopt;
  return options;
}

// The first bytes of the file at path, where a PE's headers are.
std::string Head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// Moves the addresses of tables by -base: a PE's data is relative to its
// image's base.
void Rebase(dd::TTables* tables, std::uint64_t base) {
  for (dd::TTables::TFunction& f : tables->Functions) {
    f.Start -= base;
    f.End -= base;
  }
  for (dd::TTables::TRow& row : tables->Rows) row.Address -= base;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<TOptions> options = ParseArgs(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--objcopy <path>] [--output <file>] [--stats] --root <dir>... <executable>\n",
                 argv[0]);
    return 2;
  }
  const std::string& exe = options->Executable;
  const std::optional<dd::TPeImage> pe = dd::PeImage(Head(exe));
  // A PE file is read through its ELF copy.
  const std::string elfCopy = exe + ".debugdata.elf";
  if (pe && !Spawn({options->Objcopy, "-O", pe->Is64 ? "elf64-x86-64" : "elf32-i386", exe, elfCopy})) {
    std::fprintf(stderr, "%s: %s could not make an ELF copy of it\n", exe.c_str(), options->Objcopy.c_str());
    ::unlink(elfCopy.c_str());
    return 1;
  }
  elf_version(EV_CURRENT);
  int fd = ::open((pe ? elfCopy : exe).c_str(), O_RDONLY | O_CLOEXEC);
  if (pe) ::unlink(elfCopy.c_str());  // read from the open file
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot read: %s\n", exe.c_str(), std::strerror(errno));
    return 1;
  }
  Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
  if (!elf || elf_kind(elf) != ELF_K_ELF) {
    std::fprintf(stderr, "%s: not an ELF file\n", exe.c_str());
    return 1;
  }
  // No DWARF at all: empty data, with the warning below.
  Dwarf* dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
  dd::TCollector collector(elf);
  if (dwarf) {
    Dwarf_CU* cu = nullptr;
    Dwarf_Half version = 0;
    std::uint8_t type = 0;
    Dwarf_Die cuDie, subDie;
    int more = 0;
    while ((more = dwarf_get_units(dwarf, cu, &cu, &version, &type, &cuDie, &subDie)) == 0) {
      if (type != DW_UT_compile) continue;
      Dwarf_Attribute attr;
      const char* name = dwarf_diename(&cuDie);
      const char* dir = dwarf_formstring(dwarf_attr(&cuDie, DW_AT_comp_dir, &attr));
      if (!name) continue;
      fs::path source = dir ? fs::path(dir) / name : fs::path(name);
      if (!options->Roots.Holds(source)) continue;
      collector.AddUnit(&cuDie);
    }
    dwarf_end(dwarf);
    if (more < 0) {
      std::fprintf(stderr, "%s: cannot read its debug information: %s\n", exe.c_str(), dwarf_errmsg(-1));
      return 1;
    }
  }
  elf_end(elf);
  ::close(fd);

  dd::TTables tables = collector.Finish();
  if (pe) Rebase(&tables, pe->ImageBase);
  std::string section = dd::Encode(tables);
  // A stripped Windows program keeps the data it has, moved to follow its
  // remaining sections: stripping its DWARF left a gap before it, which the
  // loader does not accept.
  // (It may keep DWARF of no unit of the project: the 32-bit program's
  // .eh_frame.)
  const bool keep =
      pe && tables.Functions.empty() && tables.Rows.empty() && crashreport::TDebugData::ReadPe(exe);
  if (keep) {
    const std::string dumped = exe + ".debugdata.old";
    bool dumpedOk = Spawn({options->Objcopy, "--dump-section",
                           std::string(crashreport::kDebugDataPeSection) + "=" + dumped, exe});
    std::ifstream in(dumped, std::ios::binary);
    section.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ::unlink(dumped.c_str());
    if (!dumpedOk || !crashreport::TDebugData::Parse(section)) {
      std::fprintf(stderr, "%s: its debug data cannot be moved\n", exe.c_str());
      return 1;
    }
  } else if (tables.Functions.empty() && tables.Rows.empty()) {
    std::fprintf(stderr,
                 "crashreport_debugdata: warning: %s has no debug information of its own sources (built "
                 "without -g?): the data stored is empty, and crash reports of the stripped program "
                 "will name no functions or lines\n",
                 exe.c_str());
  }
  if (!crashreport::TDebugData::Parse(section)) {
    std::fprintf(stderr, "crashreport_debugdata: %s: the data made does not read back\n", exe.c_str());
    return 1;
  }
  if (options->Stats)
    std::printf("%s: %zu units, %zu functions, %zu names, %zu files, %zu rows, %zu bytes\n", exe.c_str(),
                collector.Units(), tables.Functions.size(), tables.Names.size(), tables.Files.size(),
                tables.Rows.size(), section.size());

  if (!options->Output.empty()) {
    if (!WriteFile(options->Output, section)) {
      std::fprintf(stderr, "%s: cannot write: %s\n", options->Output.c_str(), std::strerror(errno));
      return 1;
    }
    return 0;
  }
  const std::string name(pe ? crashreport::kDebugDataPeSection : crashreport::kDebugDataSection);
  const std::string temporary = exe + ".debugdata";
  if (!WriteFile(temporary, section)) {
    std::fprintf(stderr, "%s: cannot write: %s\n", temporary.c_str(), std::strerror(errno));
    return 1;
  }
  // Removing and adding in one run replaces a section from an earlier run.
  std::vector<std::string> store{options->Objcopy, "--remove-section", name, "--add-section",
                                 name + "=" + temporary};
  if (pe) {
    // A section of the image like the others, after the last one: the
    // loader wants them adjacent.
    char address[32];
    std::snprintf(address, sizeof address, "0x%llx",
                  static_cast<unsigned long long>(pe->ImageBase + pe->End));
    store.insert(store.end(), {"--set-section-flags", name + "=contents,alloc,load,readonly,data",
                               "--change-section-address", name + "=" + address, exe});
  } else {
    store.insert(store.end(), {"--set-section-flags", name + "=readonly", exe});
  }
  bool ok = Spawn(store);
  ::unlink(temporary.c_str());
  if (!ok) {
    std::fprintf(stderr, "%s: %s could not store the debug data\n", exe.c_str(), options->Objcopy.c_str());
    return 1;
  }
  if (pe && !crashreport::TDebugData::ReadPe(exe)) {
    std::fprintf(stderr, "%s: the debug data stored does not read back\n", exe.c_str());
    return 1;
  }
  return 0;
}
